// The image decoders: flatten_image on the bytes as they are (the decoder chosen from the
// content among the allowed ones), then one encoding of the result. Failing is fine as long as
// it is an exception; an image must come out as three 8-bit bands the size its header declares,
// and its encoding as a JPEG.
//
// Canvases above 16 megapixels are skipped: the program accepts up to 180, and each such input
// would spend a second and gigabytes on memory the decoders are right to ask for.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.hpp"
#include "imaging/flat_image.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/image_processor.hpp"
#include "imaging/vips_support.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensure_vips_started("fuzz_image");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    try {
        const vips::VImage header = load_header(find_loader(bytes), bytes);
        const unsigned long long pixels =
            static_cast<unsigned long long>(header.width()) * header.height();
        if (pixels > 16'000'000ULL)
            return 0;
        const FlatImage img = flatten_image(bytes);
        FUZZ_CHECK(img.image.bands() == 3);
        FUZZ_CHECK(img.image.format() == VIPS_FORMAT_UCHAR);
        FUZZ_CHECK(img.width() == header.width() && img.height() == header.height());
        const JpegBuffer jpeg = ImageProcessor::_compress_to_buffer(img, 50);
        FUZZ_CHECK(jpeg.size() > 4 && jpeg.data()[0] == 0xFF && jpeg.data()[1] == 0xD8);
    } catch (const std::exception&) {
    }
    vips_error_clear();
    return 0;
}
