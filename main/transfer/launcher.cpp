#include "main/transfer/launcher.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "main/app/entry.h"
#include "main/design/design.h"
#include "main/design/save_png.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gradient.h"
#include "platform/volumes/volumes.h"

namespace fs = std::filesystem;

namespace {

// The layout gives frames from the window's bottom left, as the Mac counts; the layer counts
// from the top.
platform::Rect fromBottom(double x, double y, double width, double height) {
    return {x, Launcher::contentSize.height - y - height, width, height};
}

// The window's own colour, and the dark surface of its native controls.
constexpr Color windowBackground = Color::hex(0x070B1A);
constexpr Color controlSurface = Color::hex(0x1B2233);

std::string lastComponent(const std::string& path) {
    if (path == "/") return "/";
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Every name in `folder`, hidden ones and files included, in code-point order; nothing when it
// cannot be listed.
std::vector<std::string> sortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    if (error) return {};
    std::sort(names.begin(), names.end());
    return names;
}

// The provider of a cloud folder by its name ("GoogleDrive-x" is Google Drive's); the name
// itself when it is none of the known ones.
std::string providerOf(const std::string& name) {
    if (name.rfind("GoogleDrive", 0) == 0) return "Google Drive";
    if (name.rfind("OneDrive", 0) == 0) return "OneDrive";
    if (name.rfind("Dropbox", 0) == 0) return "Dropbox";
    return name;
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A path written without ".", ".." or a trailing "/", links left as they are.
std::string normalized(const std::string& path) {
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// `path` is `folder` or lies below it, by whole components.
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The same with links followed, where the path exists so far.
std::string resolved(const std::string& path) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(path, error);
    return error ? normalized(path) : normalized(real.string());
}

}  // namespace

void HeaderView::draw(const platform::Rect&) {
    platform::Gradient(Color::hvBlue.withAlpha(0.35), windowBackground.withAlpha(0)).draw(bounds(), -20);
    drawLogo({24, 22, 22, 22}, Color::hvBlue);
    auto product = txt("HALVORA", platform::Font::system(13, platform::Weight::bold), Color::hvText, 2.6);
    product.drawAt({56, 24});
    txt("TRANSFER", platform::Font::system(13), Color::hvDim, 2.6).drawAt({62 + product.size().width, 24});
    txt("Copie pastas da nuvem ou do computador direto para um HD, com conferência de cada arquivo.",
        platform::Font::system(11.5), Color::hvDim)
        // Wrapped inside the header's margins: on one line the desktop's font runs past the window.
        .drawIn({24, 54, bounds().width - 48, bounds().height - 54});
}

Launcher::Launcher()
    : mountInfo([] { return platform::readFile("/proc/self/mountinfo").value_or(""); }),
      user(platform::currentUserName()),
      freeSpace(platform::availableBytes) {}

Launcher::~Launcher() = default;

void Launcher::show() {
    if (!window) build();
    reloadLists();
    window->center();
    window->makeKeyAndOrderFront();
}

void Launcher::build() {
    window = std::make_unique<platform::Window>(
        contentSize,
        platform::WindowColors{windowBackground, controlSurface, Color::hvText, Color::hvDim, Color::hvBlue});
    window->setFont(platform::Font::system(13).qt());
    window->onClose = [this] { windowWillClose(); };
    platform::View* content = window->contentView();

    auto* header = new HeaderView(fromBottom(0, 378, 560, 92));
    content->addSubview(header);

    auto section = [&](const std::string& title, double y) {
        auto* label = new platform::Label(fromBottom(24, y, 300, 16), content);
        label->setText(title);
        label->setFont(platform::Font::system(10, platform::Weight::semibold));
        label->setTextColor(Color::hvBlueLight);
        label->setKern(1.6);
    };
    auto pathLabel = [&](double y) {
        auto* label = new platform::Label(fromBottom(26, y, 510, 16), content);
        label->setFont(platform::Font::system(11));
        label->setTextColor(Color::hvText);
        return label;
    };
    auto button = [&](const std::string& title, const platform::Rect& frame, void (Launcher::*action)()) {
        auto* control = new platform::Button(title, content);
        control->setFrame(frame);
        control->action = [this, action] { (this->*action)(); };
        return control;
    };

    section("1 · O QUE TRANSFERIR", 340);
    srcPopup = new platform::PopUpButton(content);
    srcPopup->setFrame(fromBottom(22, 308, 380, 28));
    srcPopup->action = [this] { srcChanged(); };
    button("Escolher pasta…", fromBottom(410, 308, 128, 28), &Launcher::chooseSrc);
    srcPath = pathLabel(286);

    section("2 · PARA ONDE (HD)", 246);
    dstPopup = new platform::PopUpButton(content);
    dstPopup->setFrame(fromBottom(22, 214, 380, 28));
    dstPopup->action = [this] { dstChanged(); };
    button("Escolher pasta…", fromBottom(410, 214, 128, 28), &Launcher::chooseDst);
    dstPath = pathLabel(192);

    summary = new platform::Label(fromBottom(26, 86, 510, 90), content, platform::Label::Lines::wrapping);
    summary->setFont(platform::Font::system(11));
    summary->setTextColor(Color::hvDim);
    summary->setText(
        "• Arquivos que estão só na nuvem são baixados, copiados e conferidos um a um.\n"
        "• Nada é apagado da origem.\n"
        "• Se faltar espaço no computador ou o HD desconectar, a cópia espera e continua sozinha — você recebe um "
        "aviso.\n"
        "• Pode fechar o painel: a cópia continua rodando.");

    button("Cancelar", fromBottom(262, 28, 110, 32), &Launcher::cancel);
    auto* go = button("Iniciar transferência", fromBottom(378, 28, 160, 32), &Launcher::start);
    go->setBezelColor(Color::hvBlue);
    window->setDefaultButton(go);
}

std::vector<Launcher::Location> Launcher::detectSources() const {
    std::vector<Location> found;
    // 1. The Dropbox folders of the home folder, old copies left out.
    for (const auto& name : sortedNames(home)) {
        if (name.find("Dropbox") == std::string::npos || name.find("Versão anterior") != std::string::npos) continue;
        found.push_back({"Dropbox — " + name, home + "/" + name});
    }
    // 2. Where cloud drives appear, every entry; then the providers' own Linux folders.
    std::string cloudStorage = home + "/CloudStorage";
    for (const auto& name : sortedNames(cloudStorage)) {
        found.push_back({providerOf(name) + " — " + name, cloudStorage + "/" + name});
    }
    for (const char* name : {"OneDrive", "GoogleDrive"}) {
        std::string folder = home + "/" + name;
        if (isFolder(folder)) found.push_back({providerOf(name) + " — " + name, folder});
    }
    // 3. The home folder, always there.
    found.push_back({"Computador — Pasta pessoal", home});
    return found;
}

std::vector<Launcher::Location> Launcher::detectDests() const {
    std::vector<Location> found;
    for (const auto& volume : platform::externalVolumeMounts(mountInfo(), user)) {
        const std::string& path = volume.mountPoint;
        if (path.find("TimeMachine") != std::string::npos) continue;
        auto free = freeSpace(path);
        if (!free) continue;
        found.push_back({lastComponent(path) + " — " + gbs(*free) + " livres", path});
    }
    return found;
}

void Launcher::reloadLists() {
    sources = detectSources();
    dests = detectDests();
    srcPopup->removeAllItems();
    for (const auto& source : sources) srcPopup->addItems({source.label});
    dstPopup->removeAllItems();
    if (dests.empty()) {
        dstPopup->addItems({"Nenhum HD externo encontrado"});
    } else {
        for (const auto& dest : dests) dstPopup->addItems({dest.label});
    }
    srcPopup->selectItem(0);
    dstPopup->selectItem(0);
    chosenSrc.reset();
    chosenDst = dests.empty() ? std::nullopt : std::optional<std::string>(dests.front().path);
    refresh();
}

void Launcher::refresh() {
    srcPath->setText(chosenSrc ? "Pasta: " + *chosenSrc
                               : "Escolha a pasta dentro do local acima (botão “Escolher pasta…”).");
    if (chosenSrc && chosenDst) {
        dstPath->setText("Vai para: " + *chosenDst + "/" + lastComponent(*chosenSrc));
    } else if (chosenDst) {
        dstPath->setText("Destino: " + *chosenDst);
    } else {
        dstPath->setText("Escolha o HD de destino.");
    }
}

void Launcher::srcChanged() {
    // A location only says where the chooser opens: the folder itself is always chosen there.
    chosenSrc.reset();
    refresh();
}

void Launcher::dstChanged() {
    int index = dstPopup->indexOfSelectedItem();
    chosenDst =
        index >= 0 && index < int(dests.size()) ? std::optional<std::string>(dests[size_t(index)].path) : std::nullopt;
    refresh();
}

void Launcher::chooseSrc() {
    platform::OpenPanel panel;
    panel.message = "Escolha a pasta que quer transferir";
    int index = srcPopup->indexOfSelectedItem();
    if (index >= 0 && index < int(sources.size())) panel.directory = sources[size_t(index)].path;
    if (auto folder = panel.runModal(window.get())) {
        chosenSrc = *folder;
        refresh();
    }
}

void Launcher::chooseDst() {
    platform::OpenPanel panel;
    panel.message = "Escolha onde a cópia vai ficar";
    panel.canCreateDirectories = true;
    panel.directory = chosenDst;
    if (auto folder = panel.runModal(window.get())) {
        chosenDst = *folder;
        refresh();
    }
}

void Launcher::cancel() {
    window->orderOut();
}

void Launcher::start() {
    if (!chosenSrc) {
        alert("Escolha a pasta de origem", "Clique em “Escolher pasta…” ao lado da origem.");
        return;
    }
    if (!chosenDst) {
        alert("Escolha o destino", "Conecte um HD ou escolha uma pasta de destino.");
        return;
    }
    std::string name = lastComponent(*chosenSrc);
    std::string destination = *chosenDst == "/" ? "/" + name : *chosenDst + "/" + name;
    // Whole components, as chosen and with links followed: "/" holds everything, and a link
    // into the source would have the worker copy its own copy until the drive is full.
    if (within(normalized(destination), normalized(*chosenSrc)) ||
        within(resolved(destination), resolved(*chosenSrc))) {
        alert("Destino inválido", "O destino não pode ficar dentro da origem.");
        return;
    }
    // The worker's own rule: elsewhere on the system disk it would take the folder for one an
    // unplugged drive left behind and wait for the drive forever.
    if (!platform::destinationOK(normalized(destination), home, platform::driveRoots(mountInfo()))) {
        alert("Destino inválido", "O destino precisa ficar num HD ou na sua pasta pessoal.");
        return;
    }
    if (app) app(*chosenSrc, destination, name, 0);
    window->orderOut();
}

void Launcher::alert(const std::string& title, const std::string& text) {
    platform::Alert sheet;
    sheet.messageText = title;
    sheet.informativeText = text;
    sheet.beginSheetModal(*window);
}

int previewLauncher(const std::string& imagePath) {
    if (imagePath.empty()) {
        std::fprintf(stderr, "--preview-launcher: informe o caminho da imagem PNG\n");
        return 1;
    }
    auto application = previewApplication();
    Launcher launcher;
    launcher.build();
    launcher.reloadLists();
    return previewStatus("--preview-launcher", savePNG(*launcher.window->contentView(), imagePath));
}
