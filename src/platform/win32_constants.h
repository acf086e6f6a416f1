// Win32 numeric constants the program relies on, declared by us from their
// documented values. Names are the Win32 names so that code reads like the
// calls it makes. In win32/ sources this header is included before
// <windows.h>; the macros there then carry the same values.
#pragma once
#include <cstdint>

namespace tw::os {

// Error codes (GetLastError / LSTATUS values).
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
// Distinct from ERROR_FILE_NOT_FOUND: here a directory on the way is missing, not the last name of
// the path. Code that treats both as absent has to test both.
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_INVALID_DRIVE = 15;
inline constexpr uint32_t ERROR_CURRENT_DIRECTORY = 16;
// What a rename across volumes gives when copying is not allowed; see MOVEFILE_COPY_ALLOWED.
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
// The normal end of a FindFirstFile and FindNextFile listing, not a failure of it.
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_CRC = 23;
inline constexpr uint32_t ERROR_SEEK = 25;
inline constexpr uint32_t ERROR_SECTOR_NOT_FOUND = 27;
inline constexpr uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
// Another open handle does not share the requested access; compare the FILE_SHARE_ flags below.
// ERROR_LOCK_VIOLATION instead concerns a locked byte range within the file.
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t ERROR_BAD_NET_NAME = 67;
// CREATE_NEW reports this for an existing file, while CreateDirectory reports ERROR_ALREADY_EXISTS
// (183), so a test for an existing name may need both.
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
// The buffer was too small. ERROR_MORE_DATA (234) tells much the same in other calls, among them
// the registry queries.
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
// GetSystemDefaultLocaleNameReal returns this when kernel32 does not export the function.
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
// Listed beside ERROR_BAD_EXE_FORMAT rather than in numeric order.
inline constexpr uint32_t ERROR_BAD_FORMAT = 11;
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
// Ends a registry enumeration the way ERROR_NO_MORE_FILES ends a directory listing.
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_DIRECTORY = 267;
inline constexpr uint32_t ERROR_SHORT_NAMES_NOT_ENABLED_ON_VOLUME = 305;
inline constexpr uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr uint32_t ERROR_BADDB = 1009;
inline constexpr uint32_t ERROR_BADKEY = 1010;
inline constexpr uint32_t ERROR_CANTOPEN = 1011;
inline constexpr uint32_t ERROR_CANTREAD = 1012;
inline constexpr uint32_t ERROR_CANTWRITE = 1013;
inline constexpr uint32_t ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr uint32_t ERROR_KEY_DELETED = 1018;
inline constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr uint32_t ERROR_TOO_MANY_LINKS = 1142;
inline constexpr uint32_t ERROR_BAD_DEVICE = 1200;
inline constexpr uint32_t ERROR_CANCELLED = 1223;
// CopyFileEx fails with this when its progress callback answers PROGRESS_CANCEL or PROGRESS_STOP.
inline constexpr uint32_t ERROR_REQUEST_ABORTED = 1235;
// AdjustTokenPrivileges can return success and still leave this as the last error when a privilege
// was not granted, so its return value alone is not enough.
inline constexpr uint32_t ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr uint32_t ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
// An error code, unlike WAIT_TIMEOUT (258), which the wait functions return as their result.
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_NOT_CONNECTED = 2250;
inline constexpr uint32_t ERROR_NOT_A_REPARSE_POINT = 4390;
inline constexpr uint32_t ERROR_INVALID_REPARSE_DATA = 4392;
inline constexpr uint32_t ERROR_REPARSE_TAG_INVALID = 4393;
inline constexpr uint32_t ERROR_REPARSE_TAG_MISMATCH = 4394;

// File attributes.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x40;
// Valid only on its own: it stands for a file with no other attributes set.
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr uint32_t FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr uint32_t FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
// Every bit is set, so a test such as value & FILE_ATTRIBUTE_DIRECTORY would succeed on it.
// Compare with this value before testing single flags.
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Reparse tags.
inline constexpr uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
// Both tags have the top bit, which marks a Microsoft tag, and bit 29, which marks a link standing
// for another name.
inline constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// CreateFile access, sharing, disposition and flags.
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr uint32_t GENERIC_ALL = 0x10000000;
// The specific rights from here to DELETE can be asked for instead of the GENERIC_ ones;
// FILE_READ_ATTRIBUTES alone is enough to query a file without reading its data.
inline constexpr uint32_t FILE_READ_DATA = 0x1;
inline constexpr uint32_t FILE_WRITE_DATA = 0x2;
inline constexpr uint32_t FILE_READ_ATTRIBUTES = 0x80;
inline constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x100;
inline constexpr uint32_t DELETE = 0x10000;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;
// The five dispositions are plain numbers, not flags, so exactly one is passed. CREATE_ALWAYS and
// TRUNCATE_EXISTING both empty an existing file, but the latter fails if there is none.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
// Shares its value with GENERIC_READ but belongs to a different CreateFile argument, the one that
// also takes the FILE_ATTRIBUTE_ bits.
inline constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000;
// Transfers must then use sector-aligned offsets and lengths, and suitably aligned buffers.
inline constexpr uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
// CreateFile needs this flag to open a directory.
inline constexpr uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// Opens the link or mount point itself; without it the open follows to the target.
inline constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;

// MoveFileEx and CopyFileEx.
inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
// Cannot be combined with MOVEFILE_COPY_ALLOWED.
inline constexpr uint32_t MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 0x8;
inline constexpr uint32_t COPY_FILE_FAIL_IF_EXISTS = 0x1;
inline constexpr uint32_t COPY_FILE_RESTARTABLE = 0x2;
inline constexpr uint32_t COPY_FILE_OPEN_SOURCE_FOR_WRITE = 0x4;
inline constexpr uint32_t COPY_FILE_ALLOW_DECRYPTED_DESTINATION = 0x8;
inline constexpr uint32_t COPY_FILE_COPY_SYMLINK = 0x800;
inline constexpr uint32_t COPY_FILE_NO_BUFFERING = 0x1000;
inline constexpr uint32_t PROGRESS_CONTINUE = 0;
// CANCEL deletes the unfinished destination, STOP keeps it so that a restartable copy can go on
// later, and QUIET continues the copy without further callbacks.
inline constexpr uint32_t PROGRESS_CANCEL = 1;
inline constexpr uint32_t PROGRESS_STOP = 2;
inline constexpr uint32_t PROGRESS_QUIET = 3;
inline constexpr uint32_t CALLBACK_CHUNK_FINISHED = 0;
inline constexpr uint32_t CALLBACK_STREAM_SWITCH = 1;

// Registry.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_RESOURCE_LIST = 8;
inline constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr uint32_t REG_QWORD = 11;
inline constexpr uint32_t KEY_QUERY_VALUE = 0x1;
inline constexpr uint32_t KEY_SET_VALUE = 0x2;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x4;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x8;
inline constexpr uint32_t KEY_NOTIFY = 0x10;
inline constexpr uint32_t KEY_CREATE_LINK = 0x20;
// The two WOW64 bits choose the 64-bit or 32-bit registry view and are added to the access rights;
// they are not to be set together.
inline constexpr uint32_t KEY_WOW64_64KEY = 0x100;
inline constexpr uint32_t KEY_WOW64_32KEY = 0x200;
// 0x20000 (standard read rights) plus query 0x1, enumerate 0x8 and notify 0x10 gives 0x20019.
inline constexpr uint32_t KEY_READ = 0x20019;
// 0x20000 plus set value 0x2 and create subkey 0x4. It holds no query right, so reading through
// such a handle needs KEY_READ as well.
inline constexpr uint32_t KEY_WRITE = 0x20006;
// 0xF0000 plus 0x3F, the sum of the six specific rights 0x1 to 0x20.
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr uint32_t REG_OPTION_VOLATILE = 0x1;
inline constexpr uint32_t REG_OPTION_BACKUP_RESTORE = 0x4;
// These two are dispositions RegCreateKeyEx reports, not options passed to it.
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;
inline constexpr uint32_t REG_STANDARD_FORMAT = 1;
inline constexpr uint32_t REG_LATEST_FORMAT = 2;
inline constexpr uint32_t REG_NO_COMPRESSION = 4;

// Message boxes and windows.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONASTERISK = 0x40;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr uint32_t MB_TASKMODAL = 0x2000;
inline constexpr uint32_t MB_SETFOREGROUND = 0x10000;
inline constexpr uint32_t MB_TOPMOST = 0x40000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTIMEOUT = 32000;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_RESTORE = 9;
// Progress bar: set the position (WM_USER + 2).
inline constexpr uint32_t PBM_SETPOS = 0x0402;
// Progress bar messages continue as WM_USER plus 4, 5 and 6, with WM_USER being 0x0400.
inline constexpr uint32_t PBM_SETSTEP = 0x0404;
inline constexpr uint32_t PBM_STEPIT = 0x0405;
inline constexpr uint32_t PBM_SETRANGE32 = 0x0406;

// Code pages.
inline constexpr uint32_t CP_ACP = 0;
inline constexpr uint32_t CP_OEMCP = 1;
// With this code page WideCharToMultiByte requires the default character arguments to be null.
inline constexpr uint32_t CP_UTF8 = 65001;

// Waiting, threads, processes.
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
// A base value like WAIT_OBJECT_0: when waiting for several objects, the index of the object is
// added to it.
inline constexpr uint32_t WAIT_ABANDONED = 0x80;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
// Same number as INFINITE, but this one is a result and INFINITE a timeout argument.
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
// Reported as the exit code of a running process or thread. One that really exits with 259 looks
// the same, so waiting on the handle is the reliable test.
inline constexpr uint32_t STILL_ACTIVE = 259;
inline constexpr uint32_t CREATE_NO_WINDOW = 0x08000000;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;

// Console control events.
inline constexpr uint32_t CTRL_C_EVENT = 0;
inline constexpr uint32_t CTRL_BREAK_EVENT = 1;
inline constexpr uint32_t CTRL_CLOSE_EVENT = 2;
// The numbers jump from 2 to 5, so the events cannot index a dense table.
inline constexpr uint32_t CTRL_LOGOFF_EVENT = 5;
inline constexpr uint32_t CTRL_SHUTDOWN_EVENT = 6;

// Tokens and privileges.
inline constexpr uint32_t TOKEN_ADJUST_PRIVILEGES = 0x20;
inline constexpr uint32_t TOKEN_QUERY = 0x8;
inline constexpr uint32_t SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
// Set in the attributes of a privilege to enable it; attributes of 0 disable it.
inline constexpr uint32_t SE_PRIVILEGE_ENABLED = 0x2;

// Power.
inline constexpr uint32_t ES_SYSTEM_REQUIRED = 0x1;
inline constexpr uint32_t ES_DISPLAY_REQUIRED = 0x2;
inline constexpr uint32_t ES_AWAYMODE_REQUIRED = 0x40;
// Makes the other ES_ bits last until the next call that has this flag; passed alone it clears
// them. Without it a call merely resets the idle timers once.
inline constexpr uint32_t ES_CONTINUOUS = 0x80000000;

// ExitWindowsEx.
inline constexpr uint32_t EWX_LOGOFF = 0x0;
// EWX_LOGOFF is 0 and cannot be tested as a bit; it is what remains when no other action is set.
inline constexpr uint32_t EWX_SHUTDOWN = 0x1;
inline constexpr uint32_t EWX_REBOOT = 0x2;
inline constexpr uint32_t EWX_FORCE = 0x4;
inline constexpr uint32_t EWX_POWEROFF = 0x8;
inline constexpr uint32_t EWX_HYBRID_SHUTDOWN = 0x00400000;
inline constexpr uint32_t SHTDN_REASON_MAJOR_OTHER = 0x00000000;
inline constexpr uint32_t SHTDN_REASON_FLAG_PLANNED = 0x80000000;

// Drive types (GetDriveType).
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
// The root path is invalid, for example because no volume is mounted there; DRIVE_UNKNOWN means
// the type could not be determined.
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;
inline constexpr uint32_t DRIVE_RAMDISK = 6;

// Device controls for disks and volumes (CTL_CODE values).
inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
// CTL_CODE packs device << 16, access << 14, function << 2 and method. Here device 7 and function
// 0x12 give 0x70000 + 0x48.
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
inline constexpr uint32_t IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
inline constexpr uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
inline constexpr uint32_t IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000;
inline constexpr uint32_t FSCTL_GET_COMPRESSION = 0x0009003C;
// Function 16 gives 0x40 and read plus write access gives 0xC000, so the handle must be opened for
// both, unlike for FSCTL_GET_COMPRESSION.
inline constexpr uint32_t FSCTL_SET_COMPRESSION = 0x0009C040;
// Reparse data: REPARSE_DATA_BUFFER (tag, data length, reserved word, the
// tag's data), at most 16 KiB.
inline constexpr uint32_t FSCTL_SET_REPARSE_POINT = 0x000900A4;
inline constexpr uint32_t FSCTL_GET_REPARSE_POINT = 0x000900A8;
inline constexpr uint32_t MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16 * 1024;
// Tag 4 bytes, data length 2, reserved word 2. The data length field does not count these 8, so at
// most 16384 - 8 = 16376 bytes are left for the tag's data.
inline constexpr uint32_t REPARSE_DATA_HEADER_SIZE = 8;
// 16 bits wide because the compression controls exchange a USHORT; a wider variable would not
// match the buffer size they expect.
inline constexpr uint16_t COMPRESSION_FORMAT_NONE = 0;
inline constexpr uint16_t COMPRESSION_FORMAT_DEFAULT = 1;
// An error code like those at the top, reported for a volume without a file system that Windows
// recognises.
inline constexpr uint32_t ERROR_UNRECOGNIZED_VOLUME = 1005;

}  // namespace tw::os
