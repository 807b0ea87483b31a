// The camera object's access to whichever image pipeline exists (the 8-bit
// one when present, else the 16-bit one), for the property operations.
#pragma once

#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {

// fn(pipe) on whichever pipeline exists; E_UNEXPECTED without one.
template <typename Fn> HRESULT onPipe(PlBase* params, Fn&& fn)
{
    if (params != nullptr && params->pipe8() != nullptr)
        return fn(params->pipe8());
    if (params != nullptr && params->pipe16() != nullptr)
        return fn(params->pipe16());
    return E_UNEXPECTED;
}

// A pipeline value read into out: E_POINTER for a null out.
template <typename V, typename Get> HRESULT readPipe(PlBase* params, V* out, Get&& get)
{
    if (out == nullptr)
        return E_POINTER;
    return onPipe(params, [&](auto* pipe) {
        *out = V(get(pipe));
        return S_OK;
    });
}

}  // namespace pharnox
