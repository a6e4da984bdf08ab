/*
 * Shows the real popover with a fixed set of durations and a callback that does nothing, then
 * saves its face without running an event loop.
 */
#include "main/design/preview_cafe.h"

#include <cstdio>

#include "main/design/hv_choice_popover.h"
#include "main/design/save_png.h"

int previewCafe(const std::string& imagePath) {
    if (imagePath.empty()) {
        std::fprintf(stderr, "--preview-cafe: informe o caminho da imagem PNG\n");
        return 1;
    }
    // Widgets need an application object, and being declared before the popover it is also
    // destroyed after it.
    auto application = previewApplication();
    HVChoicePopover popover;
    popover.show(
        "Manter o computador acordado", "Toque no café de novo para pausar",
        {{"1 hora", 1.0}, {"2 horas", 2.0}, {"3 horas", 3.0}, {"5 horas", 5.0}, {"8 horas", 8.0}, {"1 dia", 24.0}},
        {200, 200, 40, 40}, std::nullopt, [](const std::string&, const std::any&) {});
    auto* view = popover.panel() ? popover.panel()->contentView() : nullptr;
    if (!view) {
        std::fprintf(stderr, "--preview-cafe: o cartão não foi montado\n");
        return 1;
    }
    return previewStatus("--preview-cafe", savePNG(*view, imagePath));
}
