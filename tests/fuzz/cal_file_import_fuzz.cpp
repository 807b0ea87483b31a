// Calibration file import: any file either loads whole or leaves the map,
// its valid flag and the hot-pixel list as they were.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "pipeline/cal_file.h"
#include "pipeline/calibration.h"

namespace {

using namespace pharnox;

// The state an import may replace, as bytes.
template <typename T> std::vector<uint8_t> snapshot(PlPipe<T>* pipe, CalibKindId kind)
{
    std::vector<uint8_t> out;
    // The element type is taken from the visited map, so the byte count below stays right
    // whichever kind is visited.
    visitKind(pipe, kind, [&](auto& k) {
        using V = std::remove_reference_t<decltype(*k.map.data(0))>;
        out.push_back(k.valid.load());
        for (int p = 0; p < k.map.planes; ++p) {
            const auto* b = reinterpret_cast<const uint8_t*>(k.map.data(p));
            out.insert(out.end(), b, b + k.map.count() * sizeof(V));
        }
    });
    return out;
}

// The model and the saved parameters are static because the descriptor holds only their addresses.
// Both uint8_t pipes come from one instantiation and so share them; the second call writes the
// same values again.
template <typename T> PlPipe<T>* makePipe(uint8_t format)
{
    static ModelEntry model;
    model.v2.name = "FuzzCam";
    model.priv.maxWidth = 64;
    model.priv.maxHeight = 48;
    static const PlParam saved;
    PlDesc d;
    d.model = &model;
    d.format = format;
    d.width = 64;
    d.height = 48;
    d.bayerPhase = kPhaseRggb;
    d.saved = &saved;
    d.callbacks.ispMatrix = [](const double*) {};
    d.callbacks.ispWbGains = [](const int32_t*) {};
    d.callbacks.ispLut = [](const void*) {};
    return PL_New<T>(d);
}

template <typename T> void importInto(PlPipe<T>* pipe, const std::string& path, const uint8_t* data, size_t size)
{
    // The size the caller expects follows the file's own header, so that
    // the planes get read too.
    int32_t w = 8, h = 6;
    // A file shorter than the header can't be decoded and is imported with the 8 x 6 default.
    if (size >= kCalFileHeaderBytes) {
        const CalFileHeader head = decodeCalFileHeader(data);
        w = head.width;
        h = head.height;
    }
    for (CalibKindId kind : {CalibKindId::kFfc, CalibKindId::kDfc, CalibKindId::kFpnc}) {
        // Taken anew for each kind, since an import accepted earlier, even from a previous input,
        // stays in the pipe.
        const std::vector<uint8_t> before = snapshot(pipe, kind);
        const auto list = CurrentHotPixels(pipe);
        const HRESULT hr = PL_CalImport(pipe, kind, path.c_str(), w, h);
        // Only a refused import is compared; an accepted one may change the state. The vectors
        // also differ when a map changes size.
        if (FAILED(hr) && (snapshot(pipe, kind) != before || CurrentHotPixels(pipe) != list))
            fuzz::fail("a refused file changed the calibration");
    }
}

}  // namespace

// The pipes are built once and kept between inputs, so a refused file is also tried against
// calibration that earlier inputs loaded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::scratchDir() + "/calibration.bin";
    static PlPipe<uint8_t>* raw8 = makePipe<uint8_t>(kFormatRaw8);
    static PlPipe<uint8_t>* rgb = makePipe<uint8_t>(kFormatRgb888);
    static PlPipe<uint16_t>* raw12 = makePipe<uint16_t>(kFormatRaw12);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        fuzz::fail("scratch file");
    // An empty input still leaves an empty file, because "wb" has already truncated the previous
    // one.
    if (size > 0)
        std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes before the imports open the file by its path.
    std::fclose(f);
    importInto(raw8, path, data, size);
    importInto(rgb, path, data, size);
    importInto(raw12, path, data, size);
    return 0;
}
