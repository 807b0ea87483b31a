// The catch at the C boundary: no exception may leave an export. Out of
// memory becomes E_OUTOFMEMORY, anything else E_FAIL, each logged.
#pragma once

#include <exception>
#include <new>

#include "pharnox.h"
#include "sdk/log.h"

namespace pharnox {

template <typename Fn>
HRESULT guardedExport(const char* tag, Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        PHARNOX_LOG_ERROR("%s: out of memory", tag);
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: exception, %s", tag, e.what());
        return E_FAIL;
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", tag);
        return E_FAIL;
    }
}

// For exports that answer a count or a yes/no: an exception answers as
// "none", logged.
template <typename Fn>
auto guardedZero(const char* tag, Fn&& fn) noexcept -> decltype(fn())
{
    try {
        return fn();
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", tag);
        return {};
    }
}

// For exports without a result.
template <typename Fn>
void guardedExportVoid(const char* tag, Fn&& fn) noexcept
{
    guardedExport(tag, [&] {
        fn();
        return S_OK;
    });
}

}  // namespace pharnox
