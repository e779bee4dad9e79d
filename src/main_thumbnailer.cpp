// varnelo-thumbnailer: makes the download history's thumbnails in a process
// of its own, started by varnelo-desktop-server; not for starting by hand.

#include "thumbnails/thumbnail_maker.h"

int main(int argc, char** argv) { return varnelo::thumbnails::runThumbnailWorker(argc, argv); }
