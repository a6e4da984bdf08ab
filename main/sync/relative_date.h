#pragma once
// How long ago a moment was, in Brazilian Portuguese, the way the desktop's relative date
// formatter writes it with numeric style and full unit names: "há 5 minutos", "há 1 hora",
// "em 2 dias" for a moment ahead.

#include <chrono>
#include <string>

std::string relativeDate(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now);
