// Pictures of the pages at the resolution asked: BMP through Qt, JPEG through libjpeg, GIF
// through giflib (one page a file each), TIFF through libtiff (every page in one file).
#include "Export.h"
#include "Layout.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QTemporaryFile>

#include <csetjmp>
#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

namespace kp::report {

namespace {

// Holds the same 36 to 1200 limits as the dialog's settings, whatever the caller passes.
int dpiOf(const ExportSettings &s) { return std::clamp(s.dpi, 36, 1200); }

// A report with no pages gives a default page, so the single-image formats still write one
// picture.
const PreparedPage &firstPage(const PreparedReport &report) {
    static const PreparedPage blank;
    return report.pages.isEmpty() ? blank : report.pages[0];
}

// ---- JPEG ----

struct JpegError {
    // The error manager must be the first member: libjpeg hands back only its address, and
    // jpegFail treats that address as the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error exit: it keeps the library's message in the buffer and jumps back to
// the setjmp in encodeJpeg instead of returning into the library.
void jpegFail(j_common_ptr cinfo) {
    auto *e = reinterpret_cast<JpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1); // the default handler would end the program
}

// Encodes into a malloc'ed buffer; false with the library's message on failure. Nothing here
// has a destructor, so the long jump out of the library leaves nothing behind.
bool encodeJpeg(const unsigned char *rgb, int width, int height, int stride, int dpi, int quality,
                unsigned char **out, unsigned long *size, char *message) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    // Reached a second time only through jpegFail; the message is copied out before the compressor
    // is destroyed.
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates the output buffer and grows it as it goes; the caller frees it with free.
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1; // dots per inch
    cinfo.X_density = UINT16(dpi);
    cinfo.Y_density = UINT16(dpi);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows go by the image's stride, not width times three: Qt pads each RGB888 row to a
        // multiple of four bytes.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * size_t(stride));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- GIF ----

int gifWrite(GifFileType *gif, const GifByteType *data, int n) {
    auto *device = static_cast<QIODevice *>(gif->UserData);
    return int(device->write(reinterpret_cast<const char *>(data), n));
}

// ---- TIFF over a temporary file (libtiff reads back what it wrote while linking pages; a long
// report does not fit in memory) ----

tsize_t tiffRead(thandle_t h, tdata_t data, tsize_t n) {
    return tsize_t(static_cast<QIODevice *>(h)->read(static_cast<char *>(data), n));
}
tsize_t tiffWrite(thandle_t h, tdata_t data, tsize_t n) {
    return tsize_t(static_cast<QIODevice *>(h)->write(static_cast<const char *>(data), n));
}
// Turns libtiff's whence into an absolute position: SEEK_SET uses the offset as it is, SEEK_CUR
// and SEEK_END add the current position or the size.
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto *b = static_cast<QIODevice *>(h);
    qint64 pos = qint64(off);
    if (whence == SEEK_CUR) pos += b->pos();
    if (whence == SEEK_END) pos += b->size();
    // Seeking past the end is met by writing zeros up to the target, so a later write lands at the
    // position libtiff expects.
    if (pos > b->size()) { // libtiff may seek past the end before writing
        const qint64 end = b->size();
        b->seek(end);
        b->write(QByteArray(pos - end, '\0'));
    }
    return b->seek(pos) ? toff_t(pos) : toff_t(-1);
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return toff_t(static_cast<QIODevice *>(h)->size()); }
int tiffMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

} // namespace

void exportBmp(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    const QImage image = pageImage(firstPage(report), dpiOf(settings), QImage::Format_RGB888);
    QImageWriter writer(&device, "bmp");
    if (!writer.write(image))
        exportFailed(QStringLiteral("BMP"), QStringLiteral("записать рисунок"),
                     writer.errorString());
    pageDone(settings, 1, 1);
}

void exportJpeg(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    const int dpi = dpiOf(settings);
    const QImage image = pageImage(firstPage(report), dpi, QImage::Format_RGB888);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok =
        encodeJpeg(image.constBits(), image.width(), image.height(), int(image.bytesPerLine()), dpi,
                   std::clamp(settings.jpegQuality, 1, 100), &out, &size, message);
    const QByteArray bytes =
        ok ? QByteArray(reinterpret_cast<const char *>(out), qsizetype(size)) : QByteArray();
    // Runs before the failure check, so the buffer is released on both paths; free of a null
    // pointer does nothing.
    std::free(out);
    if (!ok)
        exportFailed(QStringLiteral("JPEG"), QStringLiteral("сжать рисунок"),
                     QString::fromLocal8Bit(message));
    writeAll(device, bytes, QStringLiteral("JPEG"));
    pageDone(settings, 1, 1);
}

void exportGif(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    // Drawn in full colour first and reduced to a palette afterwards.
    const QImage rgb = pageImage(firstPage(report), dpiOf(settings));
    // Qt's own palette: giflib's quantizer would turn the white paper grey. Error diffusion
    // keeps the chart's gradients smooth; the threshold gives flat bands but exact colours.
    const QImage image = rgb.convertToFormat(
        QImage::Format_Indexed8, settings.gifDither ? Qt::DiffuseDither : Qt::ThresholdDither);
    const QList<QRgb> table = image.colorTable();
    int error = 0;
    GifFileType *gif = EGifOpen(&device, gifWrite, &error);
    if (!gif)
        exportFailed(QStringLiteral("GIF"), QStringLiteral("начать файл"),
                     QString::fromUtf8(GifErrorString(error)));
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        // A palette shorter than 256 entries is padded with white, since GIF is given a full
        // 256-colour map here.
        const QRgb c = table.value(i, qRgb(255, 255, 255));
        map->Colors[i] =
            GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    bool ok = EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height(); ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType *>(image.constScanLine(y)), image.width()) ==
             GIF_OK;
    // Read before closing: EGifCloseFile frees the GifFileType, and the line error is what names a
    // failure of the pixel data.
    const int lineError = gif->Error;
    GifFreeMapObject(map);
    // The file is closed even after a failed line, so giflib's memory is released before the error
    // is thrown.
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
    if (!ok || !closed)
        exportFailed(QStringLiteral("GIF"), QStringLiteral("записать рисунок"),
                     QString::fromUtf8(GifErrorString(ok ? error : lineError)));
    pageDone(settings, 1, 1);
}

void exportTiff(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    const int dpi = dpiOf(settings);
    // libtiff reads back what it wrote while linking pages, so the pages go to a temporary file
    // rather than straight to the device; the file is removed when this function returns.
    QTemporaryFile buffer(QDir::tempPath() + QStringLiteral("/kelvon-export-XXXXXX"));
    if (!buffer.open())
        exportFailed(QStringLiteral("TIFF"),
                     QStringLiteral("создать временный файл в %1")
                         .arg(QDir::toNativeSeparators(QDir::tempPath())),
                     buffer.errorString());
    // libtiff goes through the callbacks above; the buffer is owned by the QTemporaryFile, so
    // tiffClose leaves it open, and tiffMap reports that no memory mapping is given.
    TIFF *tif = TIFFClientOpen("report.tif", "w", static_cast<QIODevice *>(&buffer), tiffRead,
                               tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
    if (!tif) exportFailed(QStringLiteral("TIFF"), QStringLiteral("начать файл"));
    const int total = int(report.pages.size());
    for (int i = 0; i < total; ++i) {
        const QImage image = pageImage(report.pages[i], dpi, QImage::Format_RGB888);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpi));
        // Each page is its own directory, marked as one page of a multi-page document, with its
        // zero-based number and the page count.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(total));
        TIFFSetField(tif, TIFFTAG_SOFTWARE, programName().toUtf8().constData());
        bool ok = true;
        for (int y = 0; ok && y < image.height(); ++y)
            ok = TIFFWriteScanline(tif, const_cast<uchar *>(image.constScanLine(y)), uint32_t(y),
                                   0) == 1;
        ok = ok && TIFFWriteDirectory(tif) == 1;
        // The TIFF is closed before the error is thrown, so libtiff's handle is not left open.
        if (!ok) {
            TIFFClose(tif);
            exportFailed(QStringLiteral("TIFF"), QStringLiteral("записать страницу %1").arg(i + 1));
        }
        // A cancel from the progress callback also closes the TIFF before the exception goes on to
        // the caller.
        try {
            pageDone(settings, i + 1, total);
        } catch (...) {
            TIFFClose(tif);
            throw;
        }
    }
    // Only after closing is the TIFF complete in the temporary file; it is then copied to the
    // device in pieces of 1 MiB, so a long report is never held whole in memory.
    TIFFClose(tif);
    if (!buffer.seek(0))
        exportFailed(QStringLiteral("TIFF"), QStringLiteral("прочитать временный файл"),
                     buffer.errorString());
    while (!buffer.atEnd()) {
        const QByteArray piece = buffer.read(1024 * 1024);
        // An empty read before the end is treated as a read failure, so the loop cannot spin
        // without progress.
        if (piece.isEmpty())
            exportFailed(QStringLiteral("TIFF"), QStringLiteral("прочитать временный файл"),
                         buffer.errorString());
        writeAll(device, piece, QStringLiteral("TIFF"));
    }
}

} // namespace kp::report
