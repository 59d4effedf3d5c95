#pragma once

// The error codes that the platform layer reports. They follow the numbering of the program's
// home platform, so that a code selects the same failure message on every platform.
namespace grayconv::error_code {

inline constexpr int kNone = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kWriteProtected = 19;
inline constexpr int kGeneralFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
inline constexpr int kNotSupported = 50;
inline constexpr int kFileExists = 80;
inline constexpr int kReadBeyondEndOfFile = 100;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kDiskFull = 101;
inline constexpr int kUnknownFileKind = 105;
inline constexpr int kInvalidNumericInput = 106;
inline constexpr int kBrokenPipe = 109;
inline constexpr int kFilenameTooLong = 206;
inline constexpr int kCannotResolveFilename = 1921;
inline constexpr int kDeviceIoError = 1117;

}  // namespace grayconv::error_code
