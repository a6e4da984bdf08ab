/*
 * Renders a view into an image in memory, encodes it as PNG and writes the bytes to disk. Failures
 * travel as text, with an empty string for success, and previewStatus turns that into an exit
 * status. The application set up for previews can also log the texts drawn, when the environment
 * names a file.
 */
#include "main/design/save_png.h"

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/ui/language.h"
#include "platform/ui/text.h"

std::string savePNG(platform::View& view, const std::string& path, double scale) {
    if (scale <= 0) scale = view.devicePixelRatioF() > 0 ? view.devicePixelRatioF() : 1;
    platform::Rect bounds = view.bounds();
    // Sizes are in pixels with fractions cut off: 264 × 158 points at scale 2 give 528 × 316. A
    // size with no pixels gives a null image, reported below.
    QImage image(int(bounds.width * scale), int(bounds.height * scale), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return "não consegui criar a imagem de " + std::to_string(int(bounds.width)) + " × " +
               std::to_string(int(bounds.height)) + " pontos";
    // A new image holds uninitialised memory, which would show wherever the view paints nothing.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Encoded in memory first, so a failed encoding leaves an existing file at the path untouched.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return "não consegui codificar a imagem em PNG";
    try {
        platform::atomicWrite(path, std::string_view(encoded.constData(), size_t(encoded.size())));
    } catch (const std::system_error& error) {
        return path + ": " + error.code().message();
    }
    return {};
}

std::unique_ptr<QApplication> previewApplication() {
    // A preview needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (QApplication::instance()) return nullptr;
    // QApplication keeps references to these arguments for its whole life, so they must outlast
    // this function.
    static int argc = 1;
    static char name[] = "HalvoraCloud";
    static char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    platform::speakPortuguese();
    recordTextsTo(std::getenv("HLV_TEXT_LOG"));
    return application;
}

void recordTextsTo(const char* path) {
    if (!path || !*path) return;
    // Line-buffered through exit: a preview ends by returning from main.
    static std::FILE* log = std::fopen(path, "a");
    if (!log) return;
    platform::setTextRecorder([](const platform::DrawnText& drawn) {
        std::string text = drawn.text;
        // Tabs separate the fields and a newline ends the record, so both become spaces inside the
        // text.
        for (size_t at = 0; (at = text.find_first_of("\n\t", at)) != std::string::npos;) text.replace(at, 1, " ");
        std::fprintf(log, "%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%s\n", drawn.cut ? 1 : 0, drawn.box.x,
                     drawn.box.y, drawn.box.width, drawn.box.height, drawn.limit.x, drawn.limit.y, drawn.limit.width,
                     drawn.limit.height, text.c_str());
        std::fflush(log);
    });
}

int previewStatus(const char* mode, const std::string& failure) {
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s: não consegui gravar a imagem: %s\n", mode, failure.c_str());
    return 1;
}
