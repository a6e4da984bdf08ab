/*
 * Draws the transfer details as one column, a running `y` carrying the height used so far from
 * each section to the next. `draw` locks the owner and then the application, reads the job model,
 * and rebuilds the click rectangles that `mouseUp` consults afterwards. Once the job has ended,
 * each pass reads the worker's report from disk again, and `FinalCheck::read` turns it into
 * figures and missing rows. The buttons are children made by the first pass that finds the
 * application; later passes only move, show or hide them. The final `y` is the content's height,
 * and the view takes it after the pass, from the main loop.
 */
#include "main/transfer/details_view.h"

#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include "main/app/entry.h"
#include "main/transfer/details_host.h"
#include "main/transfer/model.h"
#include "main/transfer/transfer_details.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/workspace/workspace.h"

using platform::Font;
using platform::Rect;
using platform::Weight;

namespace {

constexpr Color background = Color::hex(0x070B1A);
// Has to match the report's text exactly, accents and colon included. Without it there is no
// missing list, and the retry button, drawn under that list, stays hidden.
constexpr const char* missingHeading = "Faltando (até 100):";
// Counts lines as they are read, before blank ones are dropped, so fewer than 8 rows can come out
// even of a long list.
constexpr size_t missingRowsShown = 8;

// Capture 1 of the first match of `pattern`; 0 without a match or when it does not fit.
int64_t firstNumber(const std::string& text, const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, pattern) || match.size() < 2) return 0;
    const std::string digits = match[1].str();
    int64_t value = 0;
    // `from_chars` reports overflow as an error instead of throwing: "9223372036854775808", one
    // past the largest int64, gives 0. The test on `end` demands that the whole capture was
    // consumed.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// Strips spaces and tabs only. A line made of nothing else comes back empty, which
// `FinalCheck::read` uses to drop it.
std::string trimmed(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = line.find_last_not_of(" \t");
    return line.substr(start, end - start + 1);
}

// "12.3" of bytes in GB, one decimal or none, whatever the locale.
std::string gigabytes(double bytes, int decimals) {
    return fixedText(bytes / 1e9, decimals);
}

// "~2h 05min".
std::string timeLeft(double seconds) {
    // A negative estimate counts as zero and leftover seconds are cut, not rounded: 7530.9 becomes
    // 7530, which is 2 hours and 330 seconds, so 5 minutes, shown as "~2h 05min".
    auto whole = int64_t(std::max(seconds, 0.0));
    int64_t hours = whole / 3600, minutes = (whole % 3600) / 60;
    std::string padded = (minutes < 10 ? "0" : "") + std::to_string(minutes);
    return "~" + std::to_string(hours) + "h " + padded + "min";
}

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
    // An empty `what` is found at every position, so the loop below would keep inserting and never
    // end.
    if (what.empty()) return text;
    // The search resumes behind the inserted text, so a `with` that contains `what` is not
    // replaced again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

void roundedFill(const Rect& rect, double radius, const Color& color) {
    platform::Path::roundedRect(rect, radius, radius).fill(color);
}

void card(const Rect& rect, const Color& color) {
    auto shape = platform::Path::roundedRect(rect, 12, 12);
    shape.fill(color.withAlpha(0.07));
    shape.stroke(color.withAlpha(0.3));
}

}  // namespace

FinalCheck FinalCheck::read(const std::string& report) {
    // The patterns are static, so they are compiled on the first call only; `draw` may come here
    // on every pass.
    static const std::regex sourceFiles(R"(Arquivos na origem: (\d+))");
    static const std::regex sourceBytes(R"(tamanho conhecido: \d+ \((\d+) bytes)");
    static const std::regex driveFiles(R"(No destino: (\d+) arquivos)");
    // Repeats the wording of the file count so that the bytes come from the same phrase and not
    // from the source's: "No destino: 1200 arquivos (5000000 bytes" gives 1200 files through the
    // pattern above and 5000000 bytes through this one.
    static const std::regex driveBytes(R"(No destino: \d+ arquivos \((\d+) bytes)");
    static const std::regex missing(R"(Faltando no destino: (\d+))");
    static const std::regex sizeDiffers(R"(Tamanho diferente: (\d+))");
    FinalCheck check;
    check.sourceFiles = firstNumber(report, sourceFiles);
    check.sourceBytes = firstNumber(report, sourceBytes);
    check.driveFiles = firstNumber(report, driveFiles);
    check.driveBytes = firstNumber(report, driveBytes);
    check.missing = firstNumber(report, missing);
    check.sizeDiffers = firstNumber(report, sizeDiffers);
    if (check.clean()) return check;
    size_t heading = report.find(missingHeading);
    if (heading == std::string::npos) return check;
    check.hasMissingList = true;
    // The lines after the heading's own, up to the empty line that ends the section.
    size_t start = report.find('\n', heading);
    std::vector<std::string> lines;
    // `start` stands on the newline before the next line, hence the step over it. A last line
    // without a newline gives `end` as npos: it is still taken, and then the loop stops. If the
    // report ends in a newline, the remainder is empty and breaks the loop.
    while (start != std::string::npos && lines.size() < missingRowsShown) {
        ++start;
        size_t end = report.find('\n', start);
        std::string line = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.empty()) break;
        lines.push_back(std::move(line));
        start = end;
    }
    for (const auto& line : lines) {
        std::string text = trimmed(line);
        // A line of blanks alone does not end the list as an empty one does; it is only left out
        // here.
        if (!text.empty()) check.missingRows.push_back(std::move(text));
    }
    return check;
}

std::string groupedDigits(int64_t value) {
    return QLocale().toString(qlonglong(value)).toStdString();
}

DetailsView::DetailsView(const Rect& frame) : platform::View(frame) {}

// The buttons keep the owner they were made with, so `owner` has to be set before the first full
// pass; assigning another one later does not reach them.
void DetailsView::makeButtons() {
    // `newBtn` is made last, so when it is set the other two exist as well.
    if (newBtn) return;
    // Each button starts hidden and appears only after `draw` has given it a frame.
    auto button = [this](const char* title, HVButton::Style style, const char* symbol, std::function<void()> action) {
        auto* made = new HVButton(title, style, std::string(symbol), std::move(action));
        made->setParent(this);
        made->setHidden(true);
        return made;
    };
    // The owner and the application are held weakly: a click after either has gone does nothing.
    std::weak_ptr<TransferDetails> weakOwner = owner;
    revealBtn = button("Selecionar no gerenciador de arquivos", HVButton::Style::primary, "folder", [weakOwner] {
        if (auto details = weakOwner.lock(); details && details->app.lock()) details->revealReady(true);
    });
    retryBtn = button("Refazer pendências", HVButton::Style::amber, "arrow.clockwise", [weakOwner] {
        if (auto details = weakOwner.lock())
            if (auto app = details->app.lock()) app->resumeActive();
    });
    newBtn = button("Nova transferência", HVButton::Style::ghost, "plus", [weakOwner] {
        if (auto details = weakOwner.lock())
            if (auto app = details->app.lock()) app->showLauncher();
    });
}

// Called in the middle of a drawing pass: setting the same frame again could ask for yet another
// pass.
void DetailsView::place(HVButton* button, const Rect& frame) {
    if (button->frame() != frame) button->setFrame(frame);
}

// Lays the row out from its right edge, because the pill's place depends on the width of the text
// beside it. With a view 600 wide, a right text of 60 starts at 508; a tag of 70 makes a pill of
// 86, which starts at 508 - 14 - 86 = 408. `y` moves on by 34, the row's 30 and a gap of 4.
void DetailsView::row(const std::string& title, const std::string& right, const std::string& tag, const Color& tagColor,
                      double& y, std::function<void()> onClick) {
    const double w = bounds().width;
    // 1.
    roundedFill({20, y, w - 40, 30}, 8, Color::hex(0xE8EDFF, 0.03));
    // 2.
    txt(title, Font::system(12, Weight::medium), Color::hvText).drawAt({32, y + 7});
    // 3.
    auto rightText = txt(right, Font::system(11), Color::hvDim);
    double rightStart = w - 32 - rightText.size().width;
    rightText.drawAt({rightStart, y + 8});
    // 4.
    auto tagText = txt(tag, Font::system(10, Weight::semibold), tagColor);
    double pillWidth = tagText.size().width + 16;
    Rect pill{rightStart - 14 - pillWidth, y + 6, pillWidth, 18};
    roundedFill(pill, 9, tagColor.withAlpha(0.1));
    tagText.drawAt({pill.x + 8, pill.y + 2});
    // 5.
    clickRects.add({20, y, w - 40, 30}, std::move(onClick));
    y += 34;
}

// The title stands 18 below `y` and the section's content starts 40 below it, so callers add no
// gap of their own before a heading.
void DetailsView::section(const std::string& title, double& y, const Color& color) {
    txt(title, Font::system(10, Weight::bold), color, 1.6).drawAt({28, y + 18});
    y += 40;
}

// Ignores the dirty rectangle and draws everything: each position follows from the content above
// it, and the click rectangles are complete only after a whole pass.
void DetailsView::draw(const Rect&) {
    // Both locks are held until the pass ends, since `model` and `st` below are references into
    // what the application holds.
    auto details = owner.lock();
    auto app = details ? details->app.lock() : nullptr;
    if (!app) return;
    const Model& model = app->jobModel();
    const JobStatus& st = model.st;
    const double w = bounds().width;
    // 1. The two buttons of the sections show only where this pass puts them.
    clickRects.clear();
    makeButtons();
    bool revealShown = false, retryShown = false;

    // 2-3.
    platform::fillRect(bounds(), background);
    platform::Gradient(Color::hex(0x3F63DE, 0.3), background.withAlpha(0)).draw(Rect{0, 0, w, 120}, -90);
    // 4.
    drawLogo({28, 34, 18, 18}, Color::hvBlue);
    auto product = txt("HALVORA", Font::system(12, Weight::bold), Color::hvText, 2.4);
    product.drawAt({56, 34});
    txt("TRANSFER", Font::system(12), Color::hvDim, 2.4).drawAt({56 + product.size().width + 6, 34});
    // 5.
    Model::LookInfo look = model.lookInfo();
    auto label = txt(look.label, Font::system(9.5, Weight::semibold), look.color, 1.4);
    // The pill is 10 wider than its label on either side and grows leftwards, its right edge fixed
    // 28 from the border.
    double pillWidth = label.size().width + 20;
    auto pill = platform::Path::roundedRect({w - 28 - pillWidth, 32, pillWidth, 20}, 10, 10);
    pill.fill(look.color.withAlpha(0.12));
    pill.stroke(look.color.withAlpha(0.5));
    label.drawAt({w - 28 - pillWidth + 10, 36});
    // 6-7.
    txt(st.name, Font::system(22, Weight::semibold), Color::hvText).drawAt({28, 70});
    // Shortens the home folder to "~" wherever it occurs in the source path; an empty `home`
    // leaves the path as it is.
    std::string route = replacedAll(st.src, home, "~") + "  →  " + st.dst;
    txt(route, Font::system(10.5), Color::hvDim).drawAt({28, 100});
    // 8.
    const double fraction = model.fraction();
    txt(fixedText(fraction * 100, 1), Font::system(44, Weight::thin), Color::hvText)
        .append(txt("%", Font::system(20, Weight::light), Color::hvBlueLight))
        .drawAt({26, 130});
    double y = 130;
    // 9.
    const bool ended = model.look == Look::done || model.look == Look::doneIssues;
    std::string speed = "medindo…";
    // The rate is in bytes per second: 50000000 gives 180 GB/h. The limit of 100000 is 0.36 GB/h,
    // so a dash stands in for a figure that close to zero. Without any rates yet, the text stays
    // "medindo…".
    if (auto rates = model.rates())
        speed = rates->bytes > 100000 ? fixedText(rates->bytes * 3600 / 1e9, 0) + " GB/h" : "—";
    std::string left;
    // The order decides: an ended job shows no estimate even if the model has one, and the wait
    // for space is named only when there is no estimate.
    if (ended) {
        left = "concluído";
    } else if (auto eta = model.eta()) {
        left = timeLeft(*eta);
    } else {
        left = model.look == Look::waitingSpace ? "parado (espaço)" : "calculando…";
    }
    // The order matters: the cells fill two rows of three, and the loop below picks the last one
    // by its index to colour it. The remaining bytes are held at zero, in case more was copied
    // than the total says.
    const std::pair<std::string, std::string> cells[] = {
        {"COPIADO", gbsPair(st.bytes_done, st.total_bytes, " de ")},
        {"ARQUIVOS", groupedDigits(st.files_done) + " de " + groupedDigits(st.files_total)},
        {"VELOCIDADE", speed},
        {"FALTA", left},
        {"FALTA COPIAR", gbs(std::max(st.total_bytes - st.bytes_done, 0.0))},
        {"LIVRE NO COMPUTADOR", gbs(model.macFree)},
    };
    // 228 is the left start of 200 plus the right margin of 28. In a view 828 wide a column is
    // 200, so cell 4 lands in the second row at x = 400, top = 168.
    const double column = (w - 228) / 3;
    for (size_t i = 0; i < std::size(cells); ++i) {
        double x = 200 + double(i % 3) * column, top = 134 + double(i / 3) * 34;
        txt(cells[i].first, Font::system(8.5, Weight::semibold), Color::hvDim, 1.2).drawAt({x, top});
        // Free space below 80 GB turns amber.
        bool short_ = i == 5 && model.macFree < 8e10;
        txt(cells[i].second, Font::system(13, Weight::medium), short_ ? Color::hvAmber : Color::hvText)
            .drawAt({x, top + 13});
    }
    // 10. From here on, cards and bars are w - 56 wide.
    platform::Path::roundedRect({28, 206, w - 56, 8}, 4, 4).fill(Color::hex(0x6E8BFF, 0.12));
    // The filled part is never narrower than 8, its own height, so the rounded ends keep their
    // shape: on a bar of 800, a fraction of 0.005 would be only 4 wide.
    platform::Gradient({Color::hvBlue, Color::hvBlueLight, look.color})
        .draw(platform::Path::roundedRect({28, 206, std::max(fraction * (w - 56), 8.0), 8}, 4, 4), 0);
    y = 220;

    // 11. The final check, once the job has ended and its report can be read.
    std::optional<std::string> report;
    // Nothing is read from disk while the job runs. If the report cannot be read, the whole
    // section is left out and the next one starts at 220.
    if (model.jobDir && ended) report = platform::readFile(*model.jobDir + "/relatorio.txt");
    if (report) {
        FinalCheck check = FinalCheck::read(*report);
        const Color color = check.clean() ? Color::hvGreen : Color::hvAmber;
        txt(check.clean() ? "✓  CONFERÊNCIA FINAL · TUDO CERTO" : "!  CONFERÊNCIA FINAL · PENDÊNCIAS",
            Font::system(10, Weight::bold), color, 1.6)
            .drawAt({28, 238});
        card({28, 260, w - 56, 92}, color);
        // The card's width less 14 of padding on both sides, split in four; the first cell
        // therefore starts at 28 + 14 = 42.
        const double cell = (w - 56 - 28) / 4;
        auto count = [](int64_t value) {
            auto text = std::to_string(value);
            return txt(text, Font::system(22, Weight::light), text == "0" ? Color::hvGreen : Color::hvAmber);
        };
        auto amount = [](int64_t files, int64_t bytes) {
            // Only exactly one file takes the singular, zero does not. The line break puts the
            // size under the count, within the 40 of height given below.
            return txt(groupedDigits(files) + (files == 1 ? " arquivo\n" : " arquivos\n") +
                           gigabytes(double(bytes), 1) + " GB",
                       Font::system(13, Weight::medium), Color::hvText);
        };
        const std::pair<const char*, platform::AttributedText> values[] = {
            {"NA NUVEM", amount(check.sourceFiles, check.sourceBytes)},
            {"NO HD", amount(check.driveFiles, check.driveBytes)},
            {"FALTANDO", count(check.missing)},
            {"TAMANHO DIFERENTE", count(check.sizeDiffers)},
        };
        for (size_t i = 0; i < std::size(values); ++i) {
            double x = 42 + double(i) * cell;
            txt(values[i].first, Font::system(8.5, Weight::semibold), Color::hvDim, 1.2).drawAt({x, 274});
            values[i].second.drawIn({x, 290, cell - 8, 40});
        }
        txt(check.clean() ? "Cada arquivo da nuvem está no HD com o mesmo tamanho."
                          : "Toque em Refazer pendências: o app tenta de novo só o que faltou.",
            Font::system(10.5), Color::hvText.withAlpha(0.8))
            .drawAt({42, 330});
        // The card ends at 260 + 92 = 352; 8 more are the gap. The fixed positions end here, and
        // from now on `y` grows with the content.
        y = 360;
        if (check.hasMissingList) {
            for (const auto& path : check.missingRows) row(path, "", "faltando", Color::hvAmber, y);
            place(retryBtn, {28, y + 4, 200, 30});
            retryShown = true;
            y += 42;
        }
    }

    // 12. Ready on the drive.
    section("✓  PRONTO NO HD · PODE DEIXAR SOMENTE ONLINE", y, Color::hvGreen);
    std::vector<ReadyGroup> groups = details->readyGroups();
    double freeable = 0;
    for (const auto& group : groups) freeable += group.localBytes;
    // The offer to free space, and its button with it, appears only above 1 GB in total, small
    // leftovers of the groups included.
    if (freeable > 1e9) {
        Rect box{28, y, w - 56, 64};
        card(box, Color::hvGreen);
        txt("Dá para liberar " + gbs(freeable) + " no computador agora", Font::system(13, Weight::semibold),
            Color::hvGreen)
            .drawAt({box.x + 14, box.y + 10});
        // The button grows to its title, leftwards, keeping its right edge.
        double buttonWidth = std::max(176.0, revealBtn->intrinsicContentSize().width);
        place(revealBtn, {box.maxX() - 14 - buttonWidth, box.y + 12, buttonWidth, 34});
        revealShown = true;
        y += 76;
    }
    for (const auto& group : groups) {
        bool online = group.localBytes < TransferDetails::occupyingThreshold;
        // The path is copied into the click action, which runs after this pass, when `groups` no
        // longer exists.
        row(group.label, gigabytes(group.bytes, 1) + " GB no HD",
            online ? "já está somente online ✓" : "ocupando " + gbs(group.localBytes) + " no computador",
            online ? Color::hvGreen : Color::hvAmber, y,
            [path = group.path] { platform::reveal({std::filesystem::path(path)}); });
    }
    if (groups.empty()) {
        txt("Nenhuma pasta concluída ainda.", Font::system(11.5), Color::hvDim).drawAt({28, y});
        y += 22;
    }

    // 13. Being copied.
    auto withStatus = [&](const char* status) {
        std::vector<const PartInfo*> found;
        for (const auto& part : details->parts)
            if (part.status == status) found.push_back(&part);
        return found;
    };
    const bool waitingSpace = model.look == Look::waitingSpace;
    auto copying = withStatus("copiando");
    // Unlike the two lists after it, which vanish when empty, this section keeps its heading while
    // the job runs and says in one line that nothing is being copied.
    if (!ended) {
        section("⇄  COPIANDO AGORA", y, Color::hvCyan);
        if (copying.empty()) {
            txt(waitingSpace ? "Pausado esperando espaço no computador." : "—", Font::system(11.5), Color::hvDim)
                .drawAt({28, y});
            y += 22;
        }
    }
    for (const auto* part : copying) {
        row(part->name, counted(part->files, "arquivo", "arquivos"), waitingSpace ? "pausado · espaço" : "em andamento",
            waitingSpace ? Color::hvAmber : Color::hvCyan, y);
    }
    // 14.
    if (auto problems = withStatus("problemas"); !problems.empty()) {
        section("!  COM PENDÊNCIAS (serão refeitas no fim)", y, Color::hvAmber);
        for (const auto* part : problems)
            row(part->name, counted(part->files, "arquivo", "arquivos"), "refazer", Color::hvAmber, y);
    }
    // 15.
    if (auto queued = withStatus("fila"); !queued.empty()) {
        section("…  NA FILA · " + std::to_string(queued.size()) + " PASTAS", y, Color::hvDim);
        for (const auto* part : queued)
            row(part->name, counted(part->files, "arquivo", "arquivos"), "aguardando", Color::hvDim, y);
    }
    // 16.
    y += 14;
    place(newBtn, {28, y, 180, 30});
    y += 50;
    // Showing or hiding a child repaints this view: only a change does.
    if (newBtn->isHidden()) newBtn->setHidden(false);
    // Equal values mean the button is in the wrong state: hidden though this pass placed it, or
    // visible though it did not.
    if (revealBtn->isHidden() == revealShown) revealBtn->setHidden(!revealShown);
    if (retryBtn->isHidden() == retryShown) retryBtn->setHidden(!retryShown);

    // 17. Never resized while drawing; the background fills at least the visible area.
    if (std::abs(frame().height - y) > 2) {
        // The view may be gone when the main loop gets to this, hence the guarded pointer; `y` is
        // copied because the pass is over by then.
        platform::onMain([view = QPointer<DetailsView>(this), y] {
            if (!view) return;
            double visible = view->parentWidget() ? view->parentWidget()->height() : 0;
            platform::Rect wanted = view->frame();
            wanted.height = std::max(y, visible);
            // Ends the cycle of drawing and resizing. With content of 500 in a visible area of 700
            // the height becomes 700, still 200 away from `y`, so each pass queues this again; the
            // frame then equals the wanted one and nothing happens.
            if (wanted != view->frame()) view->setFrame(wanted);
        });
    }
}

void DetailsView::mouseUp(const platform::MouseEvent& event) {
    clickRects.click(event.location);
}
