#include "main/design/save_png.h"

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/fs/fs.h"

std::string savePNG(platform::View& view, const std::string& path, double scale) {
    if (scale <= 0) scale = view.devicePixelRatioF() > 0 ? view.devicePixelRatioF() : 1;
    platform::Rect bounds = view.bounds();
    QImage image(int(bounds.width * scale), int(bounds.height * scale), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return "não consegui criar a imagem de " + std::to_string(int(bounds.width)) + " × " +
               std::to_string(int(bounds.height)) + " pontos";
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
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
    static int argc = 1;
    static char name[] = "HalvoraCloud";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

int previewStatus(const char* mode, const std::string& failure) {
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s: não consegui gravar a imagem: %s\n", mode, failure.c_str());
    return 1;
}
