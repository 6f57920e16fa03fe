// The entry of the loadable image module: the real operations behind one exported table.
#include "app/imaging_module.hpp"

#include "imaging/image_processor.hpp"

extern "C" __attribute__((visibility("default"))) const kestrova::ImagingModule*
kestrova_imaging_module() {
    static const kestrova::ImagingModule table{
        kestrova::kImagingModuleVersion,
        &kestrova::imaging_startup,
        &kestrova::ImageProcessor::convert_to_jpg,
        &kestrova::ImageProcessor::compress_image,
    };
    return &table;
}
