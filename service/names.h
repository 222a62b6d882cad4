// The names, identifiers and fixed texts of ZFPlatformService: the type library, its classes and
// interfaces, the registration and service texts, and the environment overrides.
#pragma once

#include <cstdint>

#include "platform/rpc_types.h"

namespace zfps {

using platform::Guid;

inline constexpr char kServiceName[] = "ZFPlatformService";
inline constexpr char16_t kServiceNameW[] = u"ZFPlatformService";
inline constexpr char16_t kExecutableNameW[] = u"ZFPlatformService.EXE";
inline constexpr char kServiceDescription[] = "Zipfetch下载基础服务";
inline constexpr char16_t kProgIdPrefix[] = u"ZFPlatformService.";

inline constexpr Guid kAppId{
    0xCB511A3E, 0x9CE0, 0x44CF, {0xB9, 0x4A, 0x63, 0x8D, 0x3D, 0x1E, 0xAC, 0xC8}};
inline constexpr Guid kTypeLibId{
    0x9FADCFBE, 0x1E5A, 0x4448, {0x87, 0xA6, 0xD2, 0xB0, 0x97, 0x44, 0x8E, 0x04}};
inline constexpr char16_t kTypeLibName[] = u"ZFPlatformServiceLib";
inline constexpr char16_t kTypeLibVersion[] = u"1.0";

inline constexpr Guid kClsidDownCoreMgr{
    0x216310D9, 0x4849, 0x4FD7, {0x83, 0x81, 0x5E, 0xC2, 0x35, 0xE6, 0x20, 0x6D}};
inline constexpr Guid kIidDownCoreMgr{
    0x7B24B46C, 0xB075, 0x432B, {0x8A, 0x8D, 0xF2, 0x0C, 0xD7, 0xF5, 0xC5, 0xD7}};
// A second interface of CATL_DOWNCOREMGR: why a task failed or stopped by itself.
inline constexpr Guid kIidTaskReason{
    0x15A0EE58, 0x966E, 0x473D, {0x9A, 0x30, 0xD9, 0x1B, 0x7C, 0x00, 0xFC, 0xB9}};
inline constexpr Guid kClsidP4S{
    0xCE46A6F4, 0x4A96, 0x4DFF, {0xB7, 0xA7, 0xD2, 0x95, 0xAE, 0xF0, 0x34, 0x17}};
inline constexpr Guid kIidP4S{
    0xD322C53F, 0xBB7F, 0x4238, {0xB4, 0xB1, 0xF9, 0x60, 0x3D, 0x69, 0x61, 0x56}};
inline constexpr Guid kClsidBT{
    0xE5157F0D, 0x1587, 0x42DC, {0x8F, 0x0B, 0x17, 0x57, 0x69, 0x48, 0x01, 0x15}};
inline constexpr Guid kIidBT{
    0x9F04AEF2, 0x1C0A, 0x480B, {0xB3, 0x75, 0x27, 0x3C, 0x95, 0x74, 0x09, 0x35}};
inline constexpr Guid kClsidEM{
    0x0333B931, 0x2C46, 0x4B04, {0x8D, 0x6A, 0xC7, 0x6D, 0x09, 0x9B, 0xD4, 0x5B}};
inline constexpr Guid kIidEM{
    0x036A9D26, 0xA987, 0x4589, {0x82, 0xD9, 0x31, 0x33, 0x53, 0x7C, 0x28, 0x28}};

// Switches of the command line.
inline constexpr char16_t kSwitchUnregServer[] = u"UnregServer";
inline constexpr char16_t kSwitchRegServer[] = u"RegServer";
inline constexpr char16_t kSwitchService[] = u"Service";

// Registry value of the AppID key that marks service mode.
inline constexpr char16_t kLocalServiceValue[] = u"LocalService";

// Texts of installation, the system log and diagnostics.
inline constexpr char kTextOpenManager[] = "Could not open Service Manager";
inline constexpr char kTextStartService[] = "Could not start service";
inline constexpr char kTextStopService[] = "Could not stop service";
inline constexpr char kTextDeleteService[] = "Could not delete service";
inline constexpr char kTextServiceStarted[] = "Service started";
inline constexpr char kTextServiceStopped[] = "Service stopped";

// The systemd unit that stands for the installed service.
inline constexpr char kUnitFileName[] = "ZFPlatformService.service";
inline constexpr char kUnitDirVariable[] = "ZFPS_UNIT_DIR";
// The systemctl program that reloads and stops units; unset: "systemctl" for the real unit
// folders, none for a unit folder set by ZFPS_UNIT_DIR (tests name a script that records calls).
inline constexpr char kSystemctlVariable[] = "ZFPS_SYSTEMCTL";
inline constexpr char kSystemUnitDir[] = "/etc/systemd/system";
inline constexpr char kSystemWantedBy[] = "multi-user.target";
inline constexpr char kUserWantedBy[] = "default.target";
// How long HTTP/FTP downloads keep trying through an outage, in milliseconds (the engine's
// retry budget); unset: the engine's default of two minutes.
inline constexpr char kRetryBudgetVariable[] = "ZFPS_RETRY_BUDGET_MS";

// The group whose members may reach the system service.
inline constexpr char kServiceGroup[] = "tunehaul";
// Names another group for the system service's clients (an installation with its own group, tests).
inline constexpr char kServiceGroupVariable[] = "ZFPS_SERVICE_GROUP";

// Timing of the local-server mode: the idle period after the last object and the last download,
// and the pause between the end of serving and the download core's last save.
inline constexpr int kIdleTimeoutMs = 5000;
inline constexpr int kShutdownPauseMs = 1000;
// Set them otherwise, in milliseconds (tests shorten them); unset: the values above.
inline constexpr char kIdleTimeoutVariable[] = "ZFPS_IDLE_TIMEOUT_MS";
inline constexpr char kShutdownPauseVariable[] = "ZFPS_SHUTDOWN_PAUSE_MS";

// HRESULT of starting in service mode without a service manager behind the process
// (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT as an HRESULT).
inline constexpr platform::HRESULT kNoServiceManager = static_cast<platform::HRESULT>(0x80070427U);
// HRESULT of a missing AppID key (ERROR_FILE_NOT_FOUND as an HRESULT).
inline constexpr platform::HRESULT kAppIdMissing = static_cast<platform::HRESULT>(0x80070002U);

}  // namespace zfps
