/* make_heic_orientation IN.ppm OUT.heic: a HEIC as phones write a photo taken sideways. The
   pixels are stored as shot, a transform box turns the picture 90 degrees clockwise to show it,
   and an EXIF block also says Orientation=6. Built and run by make_fixtures.py. */
#include <libheif/heif.h>
#include <stdint.h>
#include <stdio.h>

static int fail(const char* what) {
    fprintf(stderr, "make_heic_orientation: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3)
        return fail("usage: make_heic_orientation IN.ppm OUT.heic");
    FILE* in = fopen(argv[1], "rb");
    int w, h, max;
    if (!in || fscanf(in, "P6 %d %d %d", &w, &h, &max) != 3 || fgetc(in) == EOF)
        return fail("cannot read the PPM");
    struct heif_context* ctx = heif_context_alloc();
    struct heif_encoder* enc;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code)
        return fail("no HEVC encoder");
    heif_encoder_set_lossless(enc, 1);
    struct heif_image* img;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; y++)
        if (fread(p + (size_t)y * stride, 3, (size_t)w, in) != (size_t)w)
            return fail("short PPM");
    struct heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation_rotate_90_cw;
    struct heif_image_handle* handle;
    if (heif_context_encode_image(ctx, img, enc, options, &handle).code)
        return fail("cannot encode");
    /* A TIFF header and one IFD entry: Orientation (0x0112), SHORT, 1 value, 6. */
    const unsigned char exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                  0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    if (heif_context_add_exif_metadata(ctx, handle, exif, sizeof exif).code)
        return fail("cannot add EXIF");
    if (heif_context_write_to_file(ctx, argv[2]).code)
        return fail("cannot write");
    return 0;
}
