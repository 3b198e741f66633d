#pragma once
// Resource and command ids of the program. Each part adds its own ids here.

// Application shell
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDR_MAINFRAME = 128;  // menu, accelerators, icon, document strings
inline constexpr unsigned IDR_TOOLBAR = 135;
inline constexpr unsigned IDS_QUERY_UNSENT = 136;  // %1: the reason, in words

inline constexpr unsigned ID_MODIFY_IP = 32771;
inline constexpr unsigned ID_BROADCAST = 32772;
inline constexpr unsigned ID_MODIFY_MAC = 32773;
inline constexpr unsigned ID_EXIT = 32774;

// Parameter dialog
inline constexpr unsigned IDD_UPDATEIP = 130;
inline constexpr int IDC_TARGET_ADDRESS = 1000;
inline constexpr int IDC_NEW_ADDRESS = 1002;
inline constexpr int IDC_GATEWAY = 1003;
inline constexpr int IDC_MODIFY = 1004;
inline constexpr int IDC_TARGET_PROMPT = 1005;
inline constexpr int IDC_SUBNET_MASK = 1008;
inline constexpr int IDC_TCP_PORT = 1011;
inline constexpr int IDC_UDP_PORT = 1012;
inline constexpr int IDC_SERIAL_PARAM = 1013;
inline constexpr int IDC_HOST_PORT = 1015;
inline constexpr int IDC_HOST_ADDRESS = 1018;
inline constexpr int IDC_PARAMS_HEADING = 1019;
inline constexpr int IDC_WORK_MODE_LIST = 1023;
inline constexpr int IDC_SERIAL_GROUP = 1026;
inline constexpr int IDC_PARITY_LIST = 1027;
inline constexpr int IDC_BAUD_LIST = 1028;

// MAC address dialog
inline constexpr unsigned IDD_UPDATEMAC = 132;
inline constexpr int IDC_OLD_MAC0 = 1029;  // to 1034, one per byte
inline constexpr int IDC_NEW_MAC0 = 1035;  // to 1040
inline constexpr int IDC_OLD_MAC_LABEL = 1041;
inline constexpr int IDC_NEW_MAC_LABEL = 1042;
