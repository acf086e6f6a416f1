// Resource identifiers shared by the resource scripts and the code that
// loads them (plain defines: windres reads this file too).
#pragma once

// The main window's class icon, also the program file's first icon.
#define IDI_TWYNDOR 1501
#define IDI_TWYNINST 1501

// ---- The main window of twyndor.exe. ----------------------------------------
// Page templates: compact / normal variant (the two settings tabs come in
// a plain and a dark-face template instead). The main page's start-up
// template is 3272; the variant templates replace it.
#define IDD_MAIN_PAGE_START 3272
#define IDD_MAIN_PAGE_COMPACT 3273
#define IDD_MAIN_PAGE_NORMAL 3274
#define IDD_PROGRESS_COMPACT 3101
#define IDD_PROGRESS_NORMAL 3091
#define IDD_OPERATION_MODE 3268
#define IDD_OPERATION_MODE_DARK 3269
#define IDD_ADVANCED_SETTINGS 3270
#define IDD_ADVANCED_SETTINGS_DARK 3271
#define IDD_BOOT_UP_SETTINGS_COMPACT 3222
#define IDD_BOOT_UP_SETTINGS_NORMAL 3246
#define IDD_COOL_TOOLS_COMPACT 3225
#define IDD_COOL_TOOLS_NORMAL 3238
#define IDD_ABOUT_COMPACT 3011
#define IDD_ABOUT_NORMAL 3012
#define IDD_MAKE_BOOTABLE_COMPACT 3247
#define IDD_MAKE_BOOTABLE_NORMAL 3248
#define IDD_TEST_BOOT_NTLDR_COMPACT 3203
#define IDD_TEST_BOOT_NTLDR_NORMAL 3205
#define IDD_TEST_BOOT_BOOTMGR_COMPACT 3275
#define IDD_TEST_BOOT_BOOTMGR_NORMAL 3277
#define IDD_BATCH_FILE_COMPACT 3131
#define IDD_BATCH_FILE_NORMAL 3170
#define IDD_RESTORE_POINTS_COMPACT 3214
#define IDD_RESTORE_POINTS_NORMAL 3244
#define IDD_COUNTDOWN_COMPACT 3002
#define IDD_COUNTDOWN_NORMAL 3240
#define IDD_TIMED_NOTICE_COMPACT 3250
#define IDD_TIMED_NOTICE_NORMAL 3252

// Bitmaps.
#define IDB_OPERATION_MODE 1231
#define IDB_ADVANCED_SETTINGS 1241
#define IDB_SOURCE_FOLDER 3239
#define IDB_TARGET_FOLDER 3241
#define IDB_VOLUME 3243
#define IDB_TOOLS_TAB 3245

// Main page.
#define IDC_SOURCE_LIST 2305
#define IDC_TARGET_LIST 2306
#define IDC_SOURCE_CAPTION 3375
#define IDC_TARGET_CAPTION 3376
#define IDC_SOURCE_PICTURE 3365
#define IDC_TARGET_PICTURE 3501
#define IDC_TABS 3322
#define IDC_TAB_PLACE 3325
#define IDC_PICTURE_TAB 2607
#define IDC_START 2012
#define IDCANCEL_BUTTON 2
#define IDC_HELP_BUTTON 2009
#define IDC_ABOUT 3333
#define IDC_START_PICTURE_LATER 2005
#define IDC_START_PICTURE_EARLIER 2006
// Operation Mode tab.
#define IDC_MODE_FULL 2801
#define IDC_MODE_INCREMENTAL 2802
#define IDC_MODE_KEY_FOLDERS 2803
#define IDC_MODE_WINDOWS_FOLDER 3502
#define IDC_MODE_REGISTRY_ONLY 3503
#define IDC_HYPERSYNC 3331
// Advanced Settings tab.
#define IDC_WALLPAPER 2044
#define IDC_END_ACTION_BOX 2247
#define IDC_END_ACTION_LIST 6094
#define IDC_LOG_BOX 2248
#define IDC_LOG_LEVEL 3336
#define IDC_DEBUG_FILE 2249
#define IDC_FIX_SECURITY 6004
#define IDC_COMPRESSION_LIST 6095
#define IDC_SPEED_BOX 2304
#define IDC_SPEED_SLIDER_SETTINGS 2902
#define IDC_SPEED_SLIDER_PROGRESS 2903
#define IDC_SAVE_SETTINGS 3371
// Boot Up Settings tab.
#define IDC_MAKE_BOOTABLE 2025
#define IDC_ADD_TEST_BOOT 2042
#define IDC_BOOT_FLASH_DRIVE 6083
#define IDC_ADV_BOOT_CONFIG 6084
#define IDC_ADV_BOOT_CONFIG_TWIN 6067
#define IDC_BOOT_BCD_TEXT 3512
// Cool Tools tab.
#define IDC_MAKE_BATCH_FILE 2018
#define IDC_SCHEDULE_TASK 6082
#define IDC_RESTORE_POINTS 3342
#define IDC_RUN_DIAGNOSTIC 6085
// Progress page.
#define IDC_BACK 2011
#define IDC_STATUS_LINE 2501
#define IDC_STATUS_ALT_1 2504
#define IDC_STATUS_ALT_2 2502
#define IDC_STATUS_ALT_3 3310
#define IDC_PROGRESS_TITLE 2506
#define IDC_PROGRESS_BAR 2701
#define IDC_START_TIME 2511
#define IDC_PERCENT 2512
#define IDC_ELAPSED 2513
#define IDC_ESTIMATED_END 2514
#define IDC_REMAINING 2515
#define IDC_PICTURE_STATE_2 2608
#define IDC_PICTURE_STATE_3 2610
#define IDC_PICTURE_STATE_4 2612
#define IDC_PICTURE_COMPLETE 2604
#define IDC_PICTURE_FIRST_BOOT 2602
#define IDC_PICTURE_ERROR 2601
#define IDC_PICTURE_STATE_8 2606
#define IDC_PICTURE_RUNNING 2603
// Countdown and timed notice.
#define IDC_COUNTDOWN_TEXT 2503
#define IDC_COUNTDOWN_BAR 2702
// The progress page's two volume texts under their captions.
#define IDC_SOURCE_TEXT 3379
#define IDC_TARGET_TEXT 3380
// About box.
#define IDC_ABOUT_TITLE 2505
#define IDC_ABOUT_RESCAN 3353
// The Restore Points dialog: the four keep counts, the list and its buttons.
#define IDC_KEEP_DAYS 3349
#define IDC_KEEP_WEEKS 3350
#define IDC_KEEP_MONTHS 3351
#define IDC_KEEP_YEARS 3352
#define IDC_SAVE_SCHEDULE 2024
#define IDC_RESTORE_POINT_LIST 3347
#define IDC_RESTORE_REGISTRY_NOW 3346
// Folder dialog of a side (one template; the code sets its title).
#define IDD_FOLDER_DIALOG 3261
#define IDC_FOLDER_PATH 3368
#define IDC_FOLDER_BROWSE 2041
#define IDC_FOLDER_OK 3365
#define IDC_FOLDER_CANCEL 2015
// The Make Bootable dialog: the three items, the earlier-Windows entry
// and its label, the /bc value, the bar, Cancel (later "Exit"); the second
// explanatory text's number is ours.
#define IDC_MB_WRITE_MENU 2243
#define IDC_MB_WRITE_SECTOR 2244
#define IDC_MB_WRITE_MBR 2246
#define IDC_MB_EARLIER_WINDOWS 3378
#define IDC_MB_EARLIER_LABEL 3514
#define IDC_MB_BC_EDIT 2301
#define IDC_MB_PROGRESS 2703
#define IDC_MB_CANCEL 2015
#define IDC_MB_EXPLANATION 3516
// The boot tools' dialogs share Start, Cancel ("Exit" at the end), Help
// and a 600-step progress bar.
#define IDC_TOOL_PROGRESS 2703
#define IDC_TOOL_CANCEL 2015
// Add Test Boot: the file that gets the entry and the entry's menu text.
#define IDC_TEST_BOOT_FILE 6140
#define IDC_TEST_BOOT_TEXT 6141
// The boot-menu editor ("Adv. Boot Config."): one dialog whose controls
// are shown page by page, and the small dialog that edits a line.
#define IDD_BOOT_CONFIG_WIZARD 3290
#define IDD_EDIT_MENU_LINE 3291
#define IDC_SECTOR_RESTORE_BUTTON 2005
#define IDC_WIZ_ABOUT_TEXT 6142
#define IDC_WIZ_VOLUME_LABEL 6143
#define IDC_WIZ_VOLUME_LIST 6144
#define IDC_WIZ_FILL_STANDARD 6145
#define IDC_WIZ_FILL_LOAD 6146
#define IDC_WIZ_FILL_KEEP 6147
#define IDC_WIZ_MENU_LIST 6148
#define IDC_WIZ_TIMEOUT_LABEL 6149
#define IDC_WIZ_TIMEOUT 6150
#define IDC_WIZ_REMOVE 6151
#define IDC_WIZ_DEFAULT 6152
#define IDC_WIZ_UP 6153
#define IDC_WIZ_DOWN 6154
#define IDC_WIZ_EDIT 6155
#define IDC_WIZ_STATUS 6156
#define IDC_WIZ_BACK 6157
#define IDC_WIZ_NEXT 6158
#define IDC_EDIT_LINE_TIPS 6159
#define IDC_EDIT_LINE_TEXT 6160
#define IDC_EDIT_LINE_SAVE 6161
// The batch file dialog ("Making a Batch File"): the path, its Browse, the
// two boxes and Save (Cancel is 2, Help 2009).
#define IDC_BATCH_PATH 2311
#define IDC_BATCH_BROWSE 2017
#define IDC_BATCH_PAUSE 3303
#define IDC_BATCH_SHORTCUT 3280
#define IDC_BATCH_SAVE 2024
// The scheduled-task dialog ("Scheduling Task of Clone Operation"): one
// template of our own number; the program file and the arguments to paste.
#define IDD_SCHEDULED_TASK 3172
#define IDC_TASK_PROGRAM 6015
#define IDC_TASK_ARGUMENTS 2312
// Controls the tool dialogs share: the path of their file, its Browse
// button and Save (Cancel, "Exit" when the tool is done, is IDC_TOOL_CANCEL).
#define IDC_TOOL_PATH 6092
#define IDC_TOOL_BROWSE 2017
#define IDC_TOOL_SAVE 2024
// The diagnostic dialog ("Running Diagnostic").
#define IDD_DIAGNOSTIC_COMPACT 3314
#define IDD_DIAGNOSTIC_NORMAL 3315
#define IDC_DIAGNOSTIC_BAR 2703
// The scan notice ("TWYNDOR:  Volume Detection").
#define IDD_SCAN_NOTICE_COMPACT 3163
#define IDD_SCAN_NOTICE_NORMAL 3242
#define IDC_SCAN_TEXT 3354
#define IDC_SCAN_BAR 2705
// The disk sector restore dialog ("Restoring a Disk Sector"; one template).
#define IDD_SECTOR_RESTORE 3292
#define IDC_RESTORE_TO_MBR 6059
#define IDC_RESTORE_TO_BOOT_SECTOR 6060
#define IDC_RESTORE_VOLUME_LIST 6068
// The Boot Flash Drive dialog and its label dialog (one template each).
#define IDD_FLASH_DRIVE 3293
#define IDD_VOLUME_LABEL 3294
#define IDC_FLASH_DRIVE_LIST 6068
#define IDC_BOOT_VOLUME_LIST 6069
#define IDC_INITIALIZE_DRIVE 6086
#define IDC_LABEL_EDIT 3292
#define IDC_LABEL_HINT 3293
