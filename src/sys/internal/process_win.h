// Inside the Windows process start: the one system call that tests replace
// to see how a start goes when the system refuses it.
#pragma once

#include <windows.h>

namespace sys::internal {

using UpdateAttributeFunction = BOOL WINAPI(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID,
                                            PSIZE_T);
extern UpdateAttributeFunction* updateProcThreadAttribute;

}  // namespace sys::internal
