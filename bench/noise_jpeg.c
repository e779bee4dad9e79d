// Writes COUNT JPEGs of about 4 MB each (2800 x 2100, a gradient under fine
// noise that JPEG cannot squeeze much, quality 92, like a phone's photograph)
// into FOLDER as picture_<n>.jpg, n from FIRST. history_window_bench.py builds
// and runs it; thumbnail_bench.cpp makes its pictures the same way.
//
// Usage: noise_jpeg FOLDER FIRST COUNT

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

enum { kWidth = 2800, kHeight = 2100 };

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: noise_jpeg FOLDER FIRST COUNT\n");
        return 2;
    }
    const int first = atoi(argv[2]);
    const int count = atoi(argv[3]);
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int n = first; n < first + count; ++n) {
        unsigned state = 2654435761u * (unsigned)(n + 1);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                state = state * 1664525u + 1013904223u;  // a small LCG: noise, quickly
                const unsigned noise = state >> 8;
                guchar* p = pixels + y * stride + x * 3;
                p[0] = (guchar)((x * 255 / kWidth + (noise & 0x3F)) & 0xFF);
                p[1] = (guchar)((y * 255 / kHeight + (noise >> 6 & 0x3F)) & 0xFF);
                p[2] = (guchar)(((x + y) * 128 / kWidth + (noise >> 12 & 0x3F) + n) & 0xFF);
            }
        }
        char path[4096];
        snprintf(path, sizeof path, "%s/picture_%d.jpg", argv[1], n);
        GError* error = NULL;
        if (!gdk_pixbuf_save(image, path, "jpeg", &error, "quality", "92", NULL)) {
            fprintf(stderr, "%s: %s\n", path, error->message);
            return 1;
        }
    }
    g_object_unref(image);
    return 0;
}
