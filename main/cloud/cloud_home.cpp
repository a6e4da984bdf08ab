// The home tab of the cloud view: the banner of what needs the user, the shortcut tiles, the
// section switch and the recent files, with the file row that the search and the folders tab
// draw too.

#include <sys/stat.h>

#include <QIcon>
#include <QMimeDatabase>
#include <map>

#include "main/account/cloud_root.h"
#include "main/cloud/cloud_host.h"
#include "main/cloud/cloud_panel.h"
#include "main/design/design.h"
#include "main/sync/cloud_sync.h"
#include "platform/task/task.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/workspace/workspace.h"

using platform::Font;
using platform::Rect;
using platform::Weight;

namespace {

// The last component of a path (its bytes).
std::string lastComponent(const std::string& path) {
    // "/a/b.txt" gives "b.txt", a path without a slash comes back whole, and one ending in a slash
    // gives an empty name.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The theme's icon for a type, looked up once per type; a null icon when the theme has none.
const QIcon& themeIcon(const QMimeType& type) {
    // A std::map leaves its elements in place as it grows, so the reference handed out stays valid
    // when other types are added. Nothing locks it: call this from the drawing thread only.
    static std::map<QString, QIcon> cache;
    auto [at, added] = cache.try_emplace(type.name());
    // Only a newly inserted type asks the theme, first for its own icon, then for the generic one.
    // A null result stays in the map too, so a type the theme lacks is not looked up at each
    // redraw.
    if (added) {
        at->second = QIcon::fromTheme(type.iconName());
        if (at->second.isNull()) at->second = QIcon::fromTheme(type.genericIconName());
    }
    return at->second;
}

}  // namespace

// The name of the folder that directly holds the path: "/home/u/Docs/a.txt" is cut to
// "/home/u/Docs", whose last component is "Docs". Empty for a path without a slash and for an item
// directly under "/".
std::string CloudView::folderName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : lastComponent(path.substr(0, slash));
}

void CloudView::drawIcon(const std::string& path, bool isFolder, const Rect& square, double alpha) {
    static const QMimeDatabase types;
    // By name only: a row's icon never reads the file.
    QMimeType type = isFolder ? types.mimeTypeForName("inode/directory")
                              : types.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
    const QIcon& icon = themeIcon(type);
    // With no theme icon the app's own symbol is drawn in the middle of the square, its alpha
    // carried by the colour instead of the painter.
    if (icon.isNull()) {
        sym(isFolder ? "folder.fill" : "doc.fill", 20, Color::hvBlueLight.withAlpha(alpha),
            {square.midX(), square.midY()});
        return;
    }
    QPainter& painter = platform::currentPainter();
    // Asked for at the pixel scale, so the icon stays sharp: at scale 2, a 32-point square wants
    // 64 pixels. The source rectangle below is in the pixmap's own pixels and covers all of it,
    // while the target is in points.
    QPixmap pixmap = icon.pixmap(square.size().qt().toSize(), platform::detail::pixelScale());
    painter.save();
    // Multiplied, not set, so an opacity already on the painter still counts; restore() then gives
    // it back to whatever is drawn next.
    painter.setOpacity(painter.opacity() * alpha);
    painter.drawPixmap(square.qt(), pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    painter.restore();
}

// Draws from the top down, each part moving the caller's y past itself, so that y ends where the
// content ends. Click areas are registered along the way, with handlers that run after this call
// has returned.
void CloudView::drawHome(double x, double width, double& y, double t) {
    auto app = host();
    if (!app) return;
    QPointer<CloudView> self(this);
    // Handlers hold the host weakly, as they do the view: a stored click neither keeps it alive
    // nor reaches it once it is gone.
    std::weak_ptr<CloudHost> weakApp = app;
    Account& account = Account::shared();
    CloudSync* sync = app->syncEngine();

    // 1. The one banner of what needs the user most.
    if (auto alert = app->transferAlert()) {
        // The order of these branches is the priority, and at most one banner is drawn. A blocked
        // account with a release waiting, for example, shows only the block.
        banner(x, width, y, "exclamationmark.triangle", alert->title, alert->body, "Ver detalhes", [self, weakApp] {
            if (self) self->closeOwner();
            if (auto host = weakApp.lock()) host->showTransferDetails();
        });
    } else if (account.blocked) {
        banner(x, width, y, "lock", "Acesso indisponível", *account.blocked, "Conferir de novo",
               [] { platform::detach([] { Account::shared().refresh(); }); });
    } else if (auto release = app->release()) {
        // The updater's status line wins over the release notes, and the fixed sentence stands in
        // when there is neither.
        std::string body = release->message          ? *release->message
                           : !release->notes.empty() ? release->notes
                                                     : "O app se atualiza aqui mesmo e reabre sozinho.";
        banner(x, width, y, "arrow.down.app", "Versão " + release->version + " disponível", body,
               release->busy ? "Atualizando…" : "Atualizar agora", [weakApp] {
                   if (auto host = weakApp.lock()) host->installRelease();
               });
    } else if (account.offline && sync && !sync->lastSync) {
        // Drawn only while the engine has no lastSync; once it has one, being offline brings no
        // banner here.
        banner(x, width, y, "wifi.slash", "Sem conexão com o servidor",
               "Seus arquivos continuam no computador. Assim que a conexão voltar, tudo sincroniza.", "Tentar de novo",
               [weakApp] {
                   // The refresh is detached, so syncNow() is called without waiting for its
                   // result. The engine is asked for again at the click, since the pointer read
                   // while drawing may no longer be valid by then.
                   platform::detach([] { Account::shared().refresh(); });
                   if (auto host = weakApp.lock()) {
                       if (CloudSync* engine = host->syncEngine()) engine->syncNow();
                   }
               });
    }

    // 2. The shortcut tiles, each run once the panel has closed.
    struct Tile {
        const char* symbol;
        const char* title;
        std::function<void()> action;
    };
    const Tile tiles[] = {
        {"arrow.left.arrow.right", "Transfer",
         [weakApp] {
             if (auto host = weakApp.lock()) host->menuTransfer();
         }},
        {"gauge", "Sistema",
         [weakApp] {
             if (auto host = weakApp.lock()) host->menuSystem();
         }},
        {"sparkles", "Limpeza",
         [weakApp] {
             if (auto host = weakApp.lock()) host->menuStorage();
         }},
        {"globe", "Site", [] { Account::shared().openWeb(); }},
    };
    // Four tiles with three gaps of 6 between them: a width of 318 leaves 75 for each tile, and
    // their left edges lie 81 apart.
    double tileWidth = (width - 18) / 4;
    for (size_t i = 0; i < std::size(tiles); ++i) {
        Rect tile{x + i * (tileWidth + 6), y + 2, tileWidth, 54};
        bool hovered = tile.contains(mouse);
        platform::Path::roundedRect(tile, 12, 12).fill(Color::hvText.withAlpha(hovered ? 0.15 : 0.07));
        sym(tiles[i].symbol, 15, hovered ? Color(platform::Color::white()) : Color::hvCyan,
            {tile.midX(), tile.minY() + 20});
        auto title = txt(tiles[i].title, Font::system(10.5, Weight::semibold), Color::hvText);
        title.drawAt({tile.midX() - title.size().width / 2, tile.minY() + 34});
        // The action is copied into the handler because the tiles array ends with this call. It
        // runs even if the view is already gone, since it depends on the host or the account and
        // not on the view.
        target(tile, [self, action = tiles[i].action] {
            if (self) self->closeOwner();
            action();
        });
    }
    y += 72;

    // 3. The section switch: the recent files or the drive section.
    {
        Font font = Font::system(13, Weight::semibold);
        // The number is the label's distance from the left, and it also tells the two sections
        // apart: the one beyond 4 is the drive section. Moving the first label past 4 would make
        // both of them select the drives.
        const std::pair<const char*, double> labels[] = {{"Recentes", 4}, {"HD na nuvem", 92}};
        for (const auto& [title, offset] : labels) {
            const bool drives = offset > 4;
            const bool selected = drives == homeHD;
            auto label = txt(title, font, selected ? Color::hvText : Color::hvDim);
            double left = x + offset, labelWidth = label.size().width;
            label.drawAt({left, y});
            if (selected)
                platform::Path::roundedRect({left - 4, y + 24, labelWidth + 8, 2.5}, 1.2, 1.2).fill(Color::hvCyan);
            target({left - 6, y - 4, labelWidth + 12, 30}, [self, drives] {
                if (!self) return;
                self->homeHD = drives;
                self->openedAt = std::chrono::system_clock::now();
                self->setNeedsDisplay();
            });
        }
        platform::fillRect({x - 6, y + 27, width + 12, 1}, Color::hex(0x6E8BFF, 0.14));
        y += 44;
    }

    // 4. The drive section, or the recent files.
    if (homeHD) {
        drawHD(x, width, y);
        return;
    }
    if (items.empty()) {
        txt("Arraste arquivos para a pasta HALVORA Cloud.", Font::system(11.5), Color::hvDim).drawAt({x, y + 6});
        y += 30;
        return;
    }
    auto now = std::chrono::system_clock::now();
    // A copy: a row's click may reload the list.
    std::vector<Recent> rows = items;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The folder's name tells apart recent files that share a name.
        std::string sub = "Modificado " + ago(rows[i].date, now) + " · " + folderName(rows[i].path);
        fileRow(x, width, y, rows[i].path, sub, rowOpacity(t, int(i), 0.08), false);
    }
}

// Draws a box of fixed height and moves y on by 116, its 104 plus a gap of 12. The body has 32
// points and is cut beyond them, so a long text never reaches the button. Only the button takes
// the click, not the whole box.
void CloudView::banner(double x, double width, double& y, const std::string& icon, const std::string& title,
                       const std::string& body, const std::string& primary, std::function<void()> action) {
    Rect box{x, y, width, 104};
    platform::Path shape = platform::Path::roundedRect(box, 14, 14);
    platform::Gradient(Color::hex(0x1B2E86), Color::hex(0x12205E)).draw(shape, -30);
    shape.stroke(Color::hvBlueLight.withAlpha(0.4), 0.8);
    sym(icon, 15, platform::Color::white(), {box.minX() + 22, box.minY() + 22});
    txt(title, Font::system(13, Weight::semibold), platform::Color::white()).drawAt({box.minX() + 40, box.minY() + 13});
    txt(body, Font::system(11), platform::Color::white(0.85))
        .drawWrappedTruncating({box.minX() + 40, box.minY() + 32, width - 54, 32});

    auto label = txt(primary, Font::system(11.5, Weight::semibold), platform::Color::white());
    // As wide as its label plus 13 on either side, and 8 above the bottom edge of the box.
    Rect button{box.minX() + 40, box.maxY() - 32, label.size().width + 26, 24};
    auto pill = platform::Path::roundedRect(button, 8, 8);
    pill.fill(platform::Color::white(button.contains(mouse) ? 0.18 : 0.08));
    pill.stroke(platform::Color::white(0.5), 0.8);
    label.drawAt({button.minX() + 13, button.minY() + 4});
    target(button, std::move(action));
    y += 116;
}

// Draws one row of 48 points and moves y on by 52. The click area of the row is registered before
// that of the link button, and this order has to stay.
void CloudView::fileRow(double x, double width, double& y, const std::string& path, const std::string& sub,
                        double alpha, bool isFolder) {
    Rect row{x - 6, y, width + 12, 48};
    bool hovered = row.contains(mouse);
    if (hovered) platform::Path::roundedRect(row, 10, 10).fill(Color::hvText.withAlpha(0.06));
    drawIcon(path, isFolder, {x, y + 8, 32, 32}, alpha);
    txt(lastComponent(path), Font::system(12.5, Weight::medium), Color::hvText.withAlpha(alpha))
        .drawLine({x + 44, y + 8, width - 50, 17}, platform::Truncation::middle);
    txt(sub, Font::system(10.5), Color::hvDim.withAlpha(alpha)).drawAt({x + 44, y + 26});

    QPointer<CloudView> self(this);
    // The modifiers are read when the click arrives, not when the row is drawn. A folder is
    // revealed whether or not a key is held; a file opens unless one is.
    target(row, [self, path, isFolder] {
        if (!self) return;
        // Alt, or Ctrl where the window manager keeps Alt-clicks for moving windows.
        bool reveal = isFolder || (self->clickModifiers_ & (Qt::AltModifier | Qt::ControlModifier));
        if (reveal) {
            platform::reveal({path});
        } else {
            platform::openPath(path);
        }
        self->closeOwner();
    });

    // The closing slash keeps out neighbours that merely start alike: with the root
    // "/home/u/Cloud", "/home/u/Cloud2/a" does not match. The length test leaves out the root
    // folder itself. Only items inside it offer a link, and only under the pointer.
    std::string inside = cloudRoot() + "/";
    if (hovered && path.size() > inside.size() && path.compare(0, inside.size(), inside) == 0) {
        Rect button{row.maxX() - 88, row.midY() - 13, 80, 26};
        platform::Path::roundedRect(button, 13, 13).fill(button.contains(mouse) ? Color::hvBlueLight : Color::hvBlue);
        auto label = txt("Copiar link", Font::system(11, Weight::semibold), platform::Color::white());
        platform::Size size = label.size();
        label.drawAt({button.midX() - size.width / 2, button.midY() - size.height / 2});
        // After the row's: the button takes the click, and the file is not opened.
        target(button, [self, path, isFolder] {
            if (!self) return;
            // Unlike a click on the row, this leaves the panel open.
            if (auto app = self->host()) app->copyLink(path, isFolder);
        });
    }
    y += 52;
}
