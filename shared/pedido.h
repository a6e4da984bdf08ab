#pragma once
// Requests from the extensions to the app: the file-manager menu and the online drive write one
// small file per action into the group container's "pedidos" folder and wake the app with a
// signal; the app reads, deletes and runs them. The app itself never writes one.

#include <filesystem>
#include <string>
#include <vector>

namespace Pedido {

// The notification that announces a new request: the app observes it, the extensions post it.
inline constexpr char sinal[] = "app.halvora.pedido";

// Writes the request {"do", "paths", "online", "t"} whole into `container`/pedidos under a new
// upper-case UUID + ".json", then posts `sinal`. `action` is "enviar", "link" or "site"; `paths`
// go in unchanged. Throws the system's error of the step that failed (std::filesystem::
// filesystem_error, std::system_error; ENOTCONN when the signal cannot be posted, after the file
// is removed again); a failure leaves no request file.
void send(const std::string& action, const std::vector<std::string>& paths, bool online,
          const std::filesystem::path& container);

}  // namespace Pedido
