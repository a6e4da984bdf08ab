// The words every window shows of the job, from the model's current fields.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "main/app/reactions.h"
#include "main/transfer/model.h"

namespace {

// Plain digits without locale grouping. The longest `long long` takes 20 characters with its sign,
// so 24 always suffice and the error code needs no check.
std::string integerText(long long value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// A whole number of a double cut toward zero, kept within what the text can hold.
long long wholePart(double value) {
    // The limit lies just under the largest `long long`, about 9.22e18, so the cast below stays
    // defined for infinities and huge estimates.
    constexpr double limit = 9.0e18;
    // NaN alone differs from itself. `std::clamp` would let it through, and casting it to an
    // integer is undefined.
    if (!(value == value)) return 0;
    return static_cast<long long>(std::trunc(std::clamp(value, -limit, limit)));
}

// At least two digits, as "%02d" writes them.
std::string twoDigits(long long value) {
    std::string text = integerText(value);
    // 5 gives "05" and 42 stays "42"; a negative number gets no zero, so -3 stays "-3".
    return value >= 0 && value < 10 ? "0" + text : text;
}

}  // namespace

Model::LookInfo Model::lookInfo() const {
    switch (look) {
        case Look::copying:
            return {"COPIANDO", Color::hvCyan};
        case Look::verifying:
            return {"CONFERINDO", Color::hvBlueLight};
        case Look::waitingSpace:
            return {"SEM ESPAÇO", Color::hvAmber};
        case Look::waitingHD:
            return {"HD DESCONECTADO", Color::hvAmber};
        case Look::paused:
            return {"PAUSADO", Color::hvAmber};
        case Look::done:
            return {"CONCLUÍDO", Color::hvGreen};
        case Look::doneIssues:
            return {"PENDÊNCIAS", Color::hvAmber};
        case Look::error:
            return {"ERRO", Color::hvRed};
        case Look::stopped:
            return {"PARADO", Color::hvAmber};
        case Look::starting:
            return {"INICIANDO", Color::hvBlueLight};
        case Look::none:
            break;
    }
    return {"SEM TAREFA", Color::hvDim};
}

std::string Model::line(bool shortForm) const {
    switch (look) {
        case Look::copying:
        case Look::verifying: {
            auto measured = rates();
            // `rates()` gives nothing until the oldest and newest samples are 60 s apart, so a
            // fresh job shows this first. After that, 30,000,000 bytes a second reads as 108 GB/h,
            // and half a file a second as 30 arq/min.
            if (!measured) return "medindo velocidade…";
            // The unit follows the byte rate alone, whether or not the job knows its size.
            std::string speed = measured->bytes > 100000 ? fixedText(measured->bytes * 3600 / 1e9, 0) + " GB/h"
                                                         : fixedText(measured->files * 60, 0) + " arq/min";
            // `eta()` picks its measure by whether the total size is known, not by the unit shown
            // above. A sized job at or below 100,000 bytes a second therefore shows its file rate
            // alone, with no time left.
            auto left = eta();
            if (!left) return speed;
            // Both parts are cut, not rounded: 7500 s is 2 whole hours with 300 s over, giving
            // "2h05" in the short form, and 59 s gives "0h00".
            std::string hours = integerText(wholePart(*left / 3600));
            std::string minutes = twoDigits(wholePart(std::fmod(*left, 3600) / 60));
            if (shortForm) return speed + " · " + hours + "h" + minutes + " restantes";
            return speed + "  ·  faltam " + hours + "h " + minutes + "min";
        }
        case Look::waitingSpace:
            return shortForm ? "sem espaço no computador · toque para opções" : "pausado: pouco espaço no computador";
        case Look::waitingHD:
            return "reconecte o HD · continua sozinho";
        case Look::paused:
            return shortForm ? "pausado · toque para retomar" : "pausado por você";
        case Look::done:
        case Look::doneIssues:
        case Look::error:
            return st.message.empty() ? "veja o relatório" : st.message;
        case Look::stopped:
            return "processo parado · clique com o botão direito";
        case Look::starting:
            return "preparando…";
        case Look::none:
            break;
    }
    return "nenhuma transferência ativa";
}

// `needsAlert()` asks `needsAttention` and does not look at these texts. A state that starts to
// need attention must get a case here too, or its alert would be blank.
std::pair<std::string, std::string> Model::alertText() const {
    switch (look) {
        case Look::waitingSpace:
            // `macFree` dates from the last `reload()`, and is 0 when the free space could not be
            // read.
            return {"Pouco espaço no computador", gbs(macFree) + " livres · continua sozinha ao liberar"};
        case Look::waitingHD:
            return {"HD desconectado", "Reconecte o HD de destino. A cópia continua sozinha."};
        case Look::paused:
            return {"Cópia pausada", "Nada se perde. Retome quando quiser."};
        case Look::doneIssues:
            return {"Terminou com pendências", "Alguns arquivos precisam ser refeitos."};
        case Look::error:
            return {"Erro na cópia", st.message.empty() ? "Veja o andamento para detalhes." : st.message};
        case Look::stopped:
            return {"A cópia parou", "O processo não está rodando. Retome para continuar de onde parou."};
        default:
            return {"", ""};
    }
}

bool Model::needsAlert() const {
    return needsAttention(look);
}

std::string Model::amountText() const {
    if (st.total_bytes > 0) return gbsPair(st.bytes_done, st.total_bytes, " / ");
    // The noun follows the total, not the count done: "0 / 1 arquivo", but "0 / 0 arquivos".
    return integerText(st.files_done) + " / " + integerText(st.files_total) +
           (st.files_total == 1 ? " arquivo" : " arquivos");
}
