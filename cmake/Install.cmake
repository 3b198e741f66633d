# Files that are made at build time for the install: compressed pages and
# changelogs, and the icon drawn at each size the desktop asks for.
include(GNUInstallDirs)

set(OMBREL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${OMBREL_GENERATED_DIR}/man)
find_program(OMBREL_GZIP gzip REQUIRED)

# OUTPUT is SOURCE gzipped at the best level and without a time stamp, so that
# the same source gives the same bytes (Debian's rule for pages and changelogs).
function(ombrel_gzip output source)
  add_custom_command(OUTPUT ${output}
    COMMAND ${OMBREL_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

# A manual page with the project's version on its title line, compressed and
# installed in the section its name ends with. TARGET gets the page made with every build.
function(ombrel_install_man_page target source)
  get_filename_component(name ${source} NAME)
  get_filename_component(section ${source} LAST_EXT)
  string(SUBSTRING ${section} 1 -1 section)
  set(stamped ${OMBREL_GENERATED_DIR}/man/${name})
  add_custom_command(OUTPUT ${stamped}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${stamped} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/StampManPage.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/StampManPage.cmake VERBATIM)
  ombrel_gzip(${stamped}.gz ${stamped})
  add_custom_target(${target} ALL DEPENDS ${stamped}.gz)
  install(FILES ${stamped}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The icon in the hicolor theme: the drawing itself, and PNG images of it at
# the sizes that menus, launchers and software centres look for. A size with a
# drawing of its own beside SVG (NAME-SIZE.svg, pixel by pixel) is made from that,
# since the large drawing scaled down to a few pixels is a blur.
function(ombrel_install_icon target svg name)
  get_filename_component(svg_dir ${svg} DIRECTORY)
  find_program(OMBREL_RSVG_CONVERT rsvg-convert)
  if(NOT OMBREL_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert draws the icons: install Debian's librsvg2-bin (scripts/setup does)")
  endif()
  set(images)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${OMBREL_GENERATED_DIR}/icons/${size}x${size}/${name}.png)
    file(MAKE_DIRECTORY ${OMBREL_GENERATED_DIR}/icons/${size}x${size})
    set(drawing ${svg})
    if(EXISTS ${svg_dir}/${name}-${size}.svg)
      set(drawing ${svg_dir}/${name}-${size}.svg)
    endif()
    add_custom_command(OUTPUT ${png}
      COMMAND ${OMBREL_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${drawing}
      DEPENDS ${drawing} VERBATIM)
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND images ${png})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${images})
  install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${name}.svg)
endfunction()
