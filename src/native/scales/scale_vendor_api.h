// Functions of the label-scale vendors' libraries that the device library calls, with
// the names and arguments the vendors give them. The vendors' own libraries are not
// included: libDhScalePluNet.so, libAclasSDK.so and libMTScaleAPI.so built from this
// folder stand in for them (see each stand-in's source for what it does).
// Booleans are 32-bit ints (0 false).
#pragma once
#include <cstdint>

// Library files, in the program folder.
#define LM_DAHUA_LIBRARY "libDhScalePluNet.so"
#define LM_ACLAS_LIBRARY "libAclasSDK.so"
#define LM_MT_LIBRARY "libMTScaleAPI.so"

// Size of the Aclas device-information record; only its first 32-bit field (the device
// type) is read by the caller.
#define LM_ACLAS_DEVICE_INFO_SIZE 264

extern "C" {

// DaHua, linked: reads "dhip.ini", "dhpluversion.ini", "dhplupathname.ini" of the
// program folder and the PLU file they name. 0 success; -1 to -6 as the DaHua result
// messages (-6: communication failed, details in "Return.txt").
int dhSendPluDefault(void);

// Aclas, loaded by name.
typedef int (*AclasSDK_InitializeFn)(void* reserved);
typedef int (*AclasSDK_GetDevicesInfoFn)(std::uint32_t address, std::uint32_t port, std::uint32_t flags,
                                         void* deviceInfo);
typedef int (*AclasSDK_Sync_ExecTaskA_PBFn)(const char* address, int port, int deviceType, int taskType,
                                            int dataType, const char* fileName);
typedef void (*AclasSDK_FinalizeFn)(void);

// MT, loaded by name.
typedef int (*ExecuteTaskInFileFn)(const char* taskId, const char* taskFile, const char* resultFile, int wait);

}
