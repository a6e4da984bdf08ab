#include "shared/pedido.h"

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/signal/signal.h"
#include "platform/task/task.h"

namespace Pedido {

void send(const std::string& action, const std::vector<std::string>& paths, bool online,
          const std::filesystem::path& container) {
    const auto folder = container / "pedidos";
    std::filesystem::create_directories(folder);

    using Seconds = std::chrono::duration<double>;
    nlohmann::json record = {
        {"do", action},
        {"paths", paths},
        {"online", online},
        {"t", std::chrono::duration_cast<Seconds>(platform::clock().now().time_since_epoch()).count()},
    };
    std::string data;
    try {
        data = record.dump();
    } catch (const nlohmann::json::type_error&) {
        // JSON carries UTF-8 text only: a name in another encoding cannot travel in a request.
        throw std::system_error(EILSEQ, std::generic_category(), "pedido");
    }

    // The temporary sibling ends in ".tmp", so the app, which reads only names ending in
    // ".json", never sees a request before it is whole.
    const auto file = folder / (platform::uuidText() + ".json");
    platform::privateWrite(file, data);
    // A request no signal announced would never run: the app only reads the folder when woken,
    // and drops what it finds there later as too old.
    if (!platform::postSignal(sinal)) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw std::system_error(ENOTCONN, std::generic_category(), "sem barramento de sessão para avisar o app");
    }
}

}  // namespace Pedido
