#include "main/app/make_icon.h"

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <system_error>

#include "main/design/design.h"
#include "main/design/save_png.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

const std::vector<std::pair<int, std::string>>& iconTable() {
    static const std::vector<std::pair<int, std::string>> table = {
        {16, "16x16"},       {32, "16x16@2x"}, {32, "32x32"},       {64, "32x32@2x"}, {128, "128x128"},
        {256, "128x128@2x"}, {256, "256x256"}, {512, "256x256@2x"}, {512, "512x512"}, {1024, "512x512@2x"},
    };
    return table;
}

namespace {

// One icon of `s` pixels, drawn in the bitmap's own coordinates, which run upwards as the Mac's
// do: the gradients' angles then point the way the icon was designed.
void drawIcon(double s) {
    platform::Rect card{0.1 * s, 0.1 * s, 0.8 * s, 0.8 * s};
    platform::Path shape = platform::Path::roundedRect(card, 0.18 * s, 0.18 * s);
    platform::Gradient(Color::hex(0x0B1230), Color::hex(0x070B1A)).draw(shape, -90);
    platform::Gradient(Color::hex(0x3F63DE, 0.45), Color::hex(0x070B1A, 0)).draw(shape, -60);
    shape.stroke(Color::hex(0x3F63DE, 0.6), std::max(0.006 * s, 1.0));
    drawLogo(card.insetBy(0.2 * s, 0.2 * s), Color::hvBlue);
}

}  // namespace

int makeIcon(const std::string& folder) {
    auto application = previewApplication();
    std::error_code ignored;  // a folder that cannot be made fails at each write instead
    std::filesystem::create_directories(folder, ignored);
    for (const auto& [pixels, name] : iconTable()) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) continue;
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(0, pixels);
            painter.scale(1, -1);
            platform::GraphicsScope scope(painter);
            drawIcon(pixels);
        }
        image.save(QString::fromStdString(folder + "/icon_" + name + ".png"), "PNG");
    }
    return 0;
}
