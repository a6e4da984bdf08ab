// The sign-in form of the cloud view: e-mail and password, the two-step code when the server
// asks for it, and adding a further account while one is signed in.

#include <string>

#include "main/cloud/cloud_view.h"
#include "main/design/design.h"
#include "platform/loop/loop.h"
#include "platform/ui/gradient.h"
#include "platform/ui/path.h"
#include "platform/workspace/workspace.h"
#include "shared/api_error.h"

using platform::Rect;

namespace {

std::string withoutSchemes(std::string address) {
    for (const std::string scheme : {"https://", "http://"}) {
        for (auto at = address.find(scheme); at != std::string::npos; at = address.find(scheme))
            address.erase(at, scheme.size());
    }
    return address;
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    // A blank text has to leave here, because substr() throws when it is given npos as its start.
    if (first == std::string::npos) return "";
    // For " a@b " the first kept character is at 1 and the last at 3, so the length is 3 - 1 + 1 =
    // 3.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The page of the website's account area, opened in the browser; an address that is not
// http or https opens nothing.
void openArea(const std::string& fragment) {
    platform::openURL(Account::server() + "/area#" + fragment);
}

}  // namespace

// Shows the fields of the current step: mail and password, or the code alone. It reads ask2fa and
// menuOpen, so call it after changing them, or the fields keep their old visibility. The code
// field sits midway between the other two because it is never shown together with them.
void CloudView::layoutLogin() {
    bool form = showLogin();
    if (search) search->setHidden(form || menuOpen);
    mail->setFrame({58, 251, 284, 20});
    code->setFrame({58, 277, 284, 20});
    pass->setFrame({58, 303, 284, 20});
    mail->setHidden(!form || ask2fa);
    pass->setHidden(!form || ask2fa);
    code->setHidden(!form || !ask2fa);
    setNeedsDisplay();
}

void CloudView::drawLogin(const Rect& rect) {
    // Serves as the opacity and as the slide: the logo starts 8 points higher, at 76, and settles
    // at 84 when this reaches 1.
    double a = appear();
    double midX = rect.midX();
    drawLogo({midX - 24, 84 - 8 * (1 - a), 48, 48}, Color::hvBlue.withAlpha(a));

    const char* title = ask2fa ? "Verificação em duas etapas" : adding ? "Adicionar conta" : "Entre na sua conta";
    auto heading = txt(title, platform::Font::system(21, platform::Weight::bold), platform::Color::white(a));
    heading.drawAt({midX - heading.size().width / 2, 154});
    auto subtitle =
        txt(ask2fa ? "Digite o código do seu app autenticador" : "Arquivos, HD na nuvem e preferências em um só lugar",
            platform::Font::system(12), Color::hvDim.withAlpha(a));
    subtitle.drawAt({midX - subtitle.size().width / 2, 184});

    for (auto* field : {mail, pass, code}) {
        if (field->isHidden()) continue;
        // The box surrounds the 20-point field with 12 above and 12 below, and 14 on either side.
        auto box = platform::Path::roundedRect({44, field->frame().minY() - 12, 312, 44}, 13, 13);
        box.fill(platform::Color::black(0.28));
        if (field->isFirstResponder()) {
            box.stroke(Color::hvCyan, 1.5);
        } else {
            box.stroke(Color::hex(0xAEBBFF, 0.22), 1);
        }
    }

    if (!loginError.empty()) {
        txt(loginError, platform::Font::system(11.5, platform::Weight::medium), Color::hex(0xFF9DB0))
            .drawIn({36, 343, rect.width - 72, 32}, platform::TextAlignment::center);
    }

    Rect button{44, 382, 312, 42};
    auto pill = platform::Path::roundedRect(button, 21, 21);
    platform::Gradient(Color::hvBlue, button.contains(mouse) ? Color::hvCyan : Color::hvBlueLight).draw(pill, 0);
    // While a request runs only the caption changes; the button stays clickable, and doLogin()
    // ignores the extra click.
    const char* label = logging ? "Entrando…" : ask2fa ? "Confirmar" : "Entrar";
    auto caption = txt(label, platform::Font::system(13.5, platform::Weight::bold), platform::Color::white());
    caption.drawAt({midX - caption.size().width / 2, button.midY() - 8});
    QPointer<CloudView> self(this);
    target(button, [self] {
        if (self) self->doLogin();
    });

    if (ask2fa) {
        link("Voltar", 440, [self] {
            if (!self) return;
            // Mail and password were hidden, not cleared, so going back finds them as they were
            // typed.
            self->ask2fa = false;
            self->layoutLogin();
        });
    } else {
        link("Esqueci minha senha", 440, [] { openArea("esqueci"); });
        if (adding) {
            link("Cancelar", 468, [self] {
                if (self) self->endLogin();
            });
        } else {
            link("Criar uma conta", 468, [] { openArea("criar"); });
        }
    }

    std::string server = Account::server();
    // Shown only for a server other than the default, so the user can see where the password goes.
    if (server != Account::defaultServer) {
        auto line = txt("Servidor: " + withoutSchemes(server), platform::Font::system(10), Color::hvDim.withAlpha(0.8));
        line.drawAt({midX - line.size().width / 2, rect.height - 34});
    }
}

// A centred text link. The width is measured first because the click area, 8 points wider on
// either side, decides the colour of the text that is then drawn.
void CloudView::link(const std::string& title, double y, std::function<void()> action) {
    double midX = bounds().midX();
    platform::Font font = platform::Font::system(12, platform::Weight::medium);
    double width = txt(title, font, Color::hvDim).size().width;
    Rect hit{midX - width / 2 - 8, y - 5, width + 16, 26};
    txt(title, font, hit.contains(mouse) ? Color(platform::Color::white()) : Color::hvDim)
        .drawAt({midX - width / 2, y});
    target(hit, std::move(action));
}

void CloudView::loginEnter(platform::TextField* sender) {
    // Enter in the mail field moves on to the password while that is empty; in any other case it
    // submits the form.
    if (sender == mail && pass->text().empty()) {
        pass->becomeFirstResponder();
        return;
    }
    doLogin();
}

void CloudView::doLogin() {
    // Only the e-mail is trimmed. The password goes as typed, since spaces can be part of it.
    std::string email = trimmed(mail->text());
    std::string password = pass->text();
    // One request at a time: a second click or Enter is dropped until loginFinished() clears the
    // flag.
    if (logging) return;
    if (email.find('@') == std::string::npos || password.empty() || (ask2fa && code->text().empty())) {
        loginError = "Preencha os campos.";
        setNeedsDisplay();
        return;
    }
    logging = true;
    loginError.clear();
    setNeedsDisplay();
    // Whatever the code field holds goes too, also outside the code step.
    std::string typedCode = code->text();
    QPointer<CloudView> self(this);
    // The request blocks until the server answers: it runs as a task, and its outcome comes
    // back to the main thread for a view that still exists.
    signIn_ = platform::Task([self, email, password, typedCode] {
        std::optional<bool> needsCode;
        std::string problem;
        try {
            needsCode = Account::shared().login(email, password, typedCode);
        } catch (const platform::Cancelled&) {
            return;
        } catch (const std::exception& error) {
            // needsCode stays empty here, which is how loginFinished() recognises a failure, even
            // if the message is empty.
            problem = error.what();
        }
        platform::onMain([self, needsCode, problem] {
            if (self) self->loginFinished(needsCode, problem);
        });
    });
}

// An empty needsCode is a failure, true means the server wants the code, and false means the
// sign-in is complete.
void CloudView::loginFinished(std::optional<bool> needsCode, const std::string& error) {
    logging = false;
    if (!needsCode) {
        // The step and the fields stay as they are, so the user can correct the entry and try
        // again.
        loginError = error;
        setNeedsDisplay();
        return;
    }
    ask2fa = *needsCode;
    if (ask2fa) {
        // The code field is hidden until this call shows it, so the focus is given afterwards.
        layoutLogin();
        code->becomeFirstResponder();
    } else {
        endLogin();
    }
}

// Leaves the form after a completed sign-in and also when adding an account is cancelled. The
// fields are emptied so that no password or code remains in them, and the flags are reset before
// layoutLogin(), which decides from them what to show.
void CloudView::endLogin() {
    for (auto* field : {pass, code, mail}) field->clear();
    ask2fa = false;
    adding = false;
    loginError.clear();
    openedAt = std::chrono::system_clock::now();
    layoutLogin();
    reload();
}

// The flags come first, then the layout that reads them, and last the focus, once the mail field
// is visible.
void CloudView::startAdding() {
    menuOpen = false;
    adding = true;
    layoutLogin();
    mail->becomeFirstResponder();
}
