// The camera object's access to the active pipeline of its parameter
// object: the 8-bit pipeline when it exists, else the 16-bit one, held for
// the call.
#pragma once

#include <utility>

#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {

// fn(pipe) on whichever pipeline exists; E_UNEXPECTED without one.
template <typename Fn> HRESULT onPipe(PlBase* params, Fn&& fn)
{
    return params != nullptr ? params->onPipe(std::forward<Fn>(fn)) : E_UNEXPECTED;
}

// A value of the image settings read into out: E_POINTER for a null out,
// E_UNEXPECTED without a pipeline.
template <typename V, typename Get> HRESULT readImage(PlBase* params, V* out, Get&& get)
{
    if (out == nullptr)
        return E_POINTER;
    if (params == nullptr || !params->hasPipeline())
        return E_UNEXPECTED;
    *out = V(params->image().read([&](const PlImageState& s) { return get(s); }));
    return S_OK;
}

// A value of the pipeline (its automatic-exposure part, its geometry) read
// into out: E_POINTER for a null out.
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
