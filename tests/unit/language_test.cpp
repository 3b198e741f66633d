// The language choice from the user's interface languages, and the strips a
// dialog grows by when its translated texts need more room.

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "framework/DialogFit.h"
#include "framework/Translation.h"

namespace {

struct LanguageCase {
  const char* name;
  QStringList uiLanguages;  // as Qt gives them for the locale in the name
  const char* chosen;
};

const LanguageCase kLanguageCases[] = {
    {"LANG=C", {"C"}, "zh_CN"},
    {"LANG=POSIX", {"POSIX"}, "zh_CN"},
    {"no locale at all", {}, "zh_CN"},
    {"LANG=en_US.UTF-8", {"en-US", "en-Latn-US", "en"}, "en"},
    {"LANG=en_GB.UTF-8", {"en-GB", "en-Latn-GB"}, "en"},
    {"a name with an underscore", {"en_AU"}, "en"},
    {"LANG=de_DE.UTF-8, a language not offered", {"de-DE", "de-Latn-DE", "de"}, "en"},
    {"LANG=fr_FR.UTF-8", {"fr-FR", "fr-Latn-FR", "fr"}, "en"},
    {"LANG=ja_JP.UTF-8", {"ja-JP", "ja-Jpan-JP", "ja"}, "en"},
    {"LANG=zh_CN.UTF-8", {"zh-CN", "zh-Hans-CN", "zh"}, "zh_CN"},
    {"LANG=zh_TW.UTF-8", {"zh-TW", "zh-Hant-TW", "zh"}, "zh_CN"},
    {"LANG=zh_SG.UTF-8", {"zh-SG", "zh-Hans-SG", "zh"}, "zh_CN"},
    {"LANGUAGE=de:en, German not offered", {"de", "de-Latn-DE", "de-DE", "en", "en-Latn-US", "en-US"}, "en"},
    {"LANGUAGE=fr:zh_CN, the next one offered", {"fr", "fr-Latn-FR", "fr-FR", "zh-CN", "zh-Hans-CN", "zh"}, "zh_CN"},
    {"LANGUAGE=zh_CN:en, the original first", {"zh-CN", "zh-Hans-CN", "zh", "en", "en-Latn-US", "en-US"}, "zh_CN"},
    {"C before English", {"C", "en"}, "zh_CN"},
    {"POSIX before English", {"POSIX", "en"}, "zh_CN"},
    {"German before C", {"de-DE", "C"}, "zh_CN"},
};

TEST(Language, ChosenFromTheInterfaceLanguages) {
  for (const LanguageCase& c : kLanguageCases) {
    EXPECT_EQ(AfxChooseLanguage(c.uiLanguages, QStringLiteral("zh_CN"), {QStringLiteral("en")}, QStringLiteral("en")),
              c.chosen)
        << c.name;
  }
}

struct StripCase {
  const char* name;
  std::vector<AfxWidthDemand> demands;
  int total;  // the dialog grows by this much
};

const StripCase kStripCases[] = {
    {"nothing to do", {}, 0},
    {"one label", {{10, 50, 12}}, 12},
    {"labels in one column share a strip", {{10, 50, 12}, {10, 52, 8}, {10, 45, 5}}, 12},
    {"a narrow demand inside a wide one", {{0, 200, 5}, {20, 40, 9}}, 9},
    {"labels side by side add up", {{10, 50, 12}, {60, 100, 7}}, 19},
    {"a later demand takes what it lacks", {{10, 50, 12}, {0, 60, 20}}, 20},
};

TEST(DialogFit, StripsMeetEveryDemandWithTheLeastWidth) {
  for (const StripCase& c : kStripCases) {
    const std::vector<AfxStrip> strips = AfxStripsFor(c.demands);
    EXPECT_EQ(AfxStripsWidth(strips), c.total) << c.name;
    for (const AfxWidthDemand& d : c.demands) {
      const QRect place(d.left, 0, d.right - d.left, 10);
      EXPECT_GE(AfxStretched(place, strips).width(), place.width() + d.extra) << c.name;
    }
  }
}

// Part of the parameter dialog's top rows: a label and its entry side by side,
// a second pair below, a wide heading across both columns.
TEST(DialogFit, StretchedControlsKeepTheirOrderAndNeverOverlap) {
  const std::vector<QRect> places{{13, 53, 39, 8},  {55, 49, 89, 15}, {145, 53, 45, 8},
                                  {191, 50, 88, 15}, {13, 82, 38, 8}, {55, 78, 88, 15}, {13, 31, 200, 8}};
  const std::vector<AfxStrip> strips = AfxStripsFor({{13, 52, 30}, {145, 190, 14}, {13, 51, 22}});
  std::vector<QRect> after;
  for (const QRect& p : places) after.push_back(AfxStretched(p, strips));
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(after[i].top(), places[i].top());
    EXPECT_EQ(after[i].height(), places[i].height());
    EXPECT_GE(after[i].width(), places[i].width());
    for (std::size_t j = 0; j < places.size(); ++j) {
      if (i == j || places[i].intersects(places[j])) continue;
      EXPECT_FALSE(after[i].intersects(after[j])) << i << " and " << j;
    }
  }
  EXPECT_GE(after[0].width(), 39 + 30);
  EXPECT_GE(after[2].width(), 45 + 14);
}

}  // namespace
