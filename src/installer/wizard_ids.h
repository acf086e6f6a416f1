/* Dialog templates and control identifiers of the installer's wizard,
   shared by the resource script and the window code. */
#pragma once

/* Page templates: the compact set and the normal set, in page order. */
#define IDD_WELCOME_COMPACT 3150
#define IDD_AGREEMENT_COMPACT 3151
#define IDD_OPTIONS_COMPACT 3152
#define IDD_PROGRESS_COMPACT 3153
#define IDD_DONE_COMPACT 3154
#define IDD_WELCOME 3158
#define IDD_AGREEMENT 3159
#define IDD_OPTIONS 3160
#define IDD_PROGRESS 3161
#define IDD_DONE 3162

/* Welcome */
#define IDC_START 2027
#define IDC_CANCEL 2015
/* Agreement */
#define IDC_AGREEMENT_TEXT 2314
#define IDC_AGREE 2028
#define IDC_DISAGREE 2035
/* Options */
#define IDC_INSTALL_FOLDER 2315
#define IDC_BROWSE 2041
#define IDC_FOR_EVERYONE 2810
#define IDC_ONLY_FOR_ME 2811
#define IDC_DESKTOP_ICON 3317
#define IDC_PROGRAM_PATH 2422
#define IDC_HELP_PATH 2423
#define IDC_INI_PATH 2424
#define IDC_OPTIONS_BACK 6022
#define IDC_OPTIONS_NEXT 6021
/* Progress */
#define IDC_PROGRESS_BAR 2704
#define IDC_PROGRESS_BACK 6023
#define IDC_PROGRESS_NEXT 6024
/* Done */
#define IDC_DONE_TEXT 2410
#define IDC_LAUNCH 6018
#define IDC_FINISH 2032

/* The agreement text. */
#define IDS_AGREEMENT 100
