// The "geral" page: start at login, the language, the file-manager actions, the glass's
// transparency and updates.

#include <QSlider>

#include "main/account/prefs.h"
#include "main/app/updater.h"
#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_views.h"
#include "main/prefs/prefs_window.h"
#include "main/sync/finder_menu.h"

namespace {

// A button of its natural size, for a row.
HVButton* rowButton(const std::string& title, HVButton::Style style, std::function<void()> action) {
    // The natural size depends on the title and style, so the button is built first and framed
    // afterwards.
    auto* button = new HVButton(title, style, std::nullopt, std::move(action));
    platform::Size size = button->intrinsicContentSize();
    button->setFrame({0, 0, size.width, size.height});
    return button;
}

// The glass's transparency in thousandths, as the slider moves in steps of 0.001.
constexpr int sliderScale = 1000;

}  // namespace

// The rows are filled from values read during this call, so a later change shows up only when the
// page is built again. The callbacks hold weak pointers because the window or the application may
// be gone by the time a control is used.
void PrefsWindow::generalPage(PrefsHost& app) {
    std::weak_ptr<PrefsHost> weakApp = this->app;
    std::weak_ptr<PrefsWindow> weak = weak_from_this();

    row("Abrir ao iniciar o computador", "O app fica na bandeja do sistema, em segundo plano.",
        new HVSwitch(app.loginEnabled(), [weakApp](bool on) {
            if (auto strong = weakApp.lock()) strong->setLogin(on);
        }));
    row("Idioma", "Português (Brasil).", nullptr);
    bool finder = FinderMenu::isOn();
    row("Ações do botão direito no gerenciador de arquivos",
        finder ? "Ligadas: copiar link, ver no site e enviar para a nuvem."
               : "Para aparecerem direto no menu, marque HALVORA nas ações do gerenciador de arquivos.",
        rowButton(FinderMenu::isOn() ? "Ajustar" : "Ligar nas ações", HVButton::Style::ghost,
                  [] { FinderMenu::settings(); }));

    auto* slider = new QSlider(Qt::Horizontal);
    // From 100 to 1000, which is 0.1 to 1.0 once divided by the scale. The range must be set
    // before the value: a new QSlider ends at 99 and would clamp the stored setting to that.
    slider->setRange(int(0.1 * sliderScale), sliderScale);
    // Rounded, not truncated, so that a product landing at 569.9999 gives 570 and not 569. Setting
    // it before the connection below means that opening the page doesn't store the setting again,
    // even if the slider had to clamp it.
    slider->setValue(int(std::lround(Prefs::glass() * sliderScale)));
    // With tracking on, valueChanged comes during the drag and not just on release, so the glass
    // changes under the user's hand.
    slider->setTracking(true);
    slider->setFixedSize(190, 24);
    slider->setStyleSheet(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 40); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: #6E8BFF; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 16px; height: 16px; margin: -6px 0;"
        " border-radius: 8px; }");
    // The slider is also the context object, so the connection ends with it. A position of 450 is
    // stored as 0.45.
    QObject::connect(slider, &QSlider::valueChanged, slider, [weakApp, weak](int value) {
        Prefs::d().set("glass", platform::Value(double(value) / sliderScale));
        auto strong = weakApp.lock();
        // The setting is already stored at this point; without the application just the redrawing
        // is skipped.
        if (!strong) return;
        // Every glass follows at once: the main panel (once it is built), the cloud panel and
        // this window.
        strong->redrawPanels();
        if (auto self = weak.lock(); self && self->glass()) self->glass()->setNeedsDisplay();
    });
    row("Transparência", "Mais para a direita, mais vidro.", slider);

    section("Atualizações");
    // Whether a version has been found decides both the text and the button of the row below:
    // install it, or look for one.
    const auto& found = app.selfUpdater()->found;
    std::string detail =
        found ? "A versão " + found->version + " está pronta para instalar." : "O app confere sozinho a cada 4 horas.";
    HVButton* update;
    if (found) {
        update = rowButton("Atualizar agora", HVButton::Style::primary, [weakApp, weak] {
            if (auto strong = weakApp.lock()) strong->selfUpdater()->install();
            if (auto self = weak.lock()) self->note("Baixando… o app reabre sozinho no fim.");
        });
    } else {
        update = rowButton("Procurar agora", HVButton::Style::ghost, [weakApp, weak] {
            if (auto self = weak.lock()) self->note("Conferindo…");
            auto strong = weakApp.lock();
            if (!strong) return;
            // The callback below would otherwise keep the updater alive for as long as the check
            // holds on to it.
            std::weak_ptr<Updater> updater = strong->selfUpdater();
            strong->selfUpdater()->check(true, [weak, updater](const std::string& result) {
                auto self = weak.lock();
                if (!self) return;
                // The rebuild empties the status line: the result goes there after it.
                auto checked = updater.lock();
                // Rebuilt only when a version was found, because that turns the row into
                // "Atualizar agora"; otherwise the row is still right and the note is enough. It
                // reopens the tab shown now, which may no longer be this one.
                if (checked && checked->found) self->open(self->tab(), true);
                self->note(result);
            });
        });
    }
    row("Versão " + appVersion(), detail, update);
    row("Instalar sozinho", "Baixa, confere a assinatura e reabre sem perguntar.", sw("autoUpdate"));
    statusLine();
}
