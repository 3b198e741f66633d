#pragma once
// Resource and command ids of the program. Each part adds its own ids here.

// Application shell
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDR_MAINFRAME = 128;  // menu, accelerators, icon, document strings
inline constexpr unsigned IDR_TOOLBAR = 135;

inline constexpr unsigned ID_MODIFY_IP = 32771;
inline constexpr unsigned ID_BROADCAST = 32772;
inline constexpr unsigned ID_MODIFY_MAC = 32773;
inline constexpr unsigned ID_EXIT = 32774;
