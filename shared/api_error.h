#pragma once
// The one error record of the system: what a server or transfer failure tells the user.

#include <exception>
#include <string>

struct APIError : std::exception {
    int status = 0;       // 0 for local and transport failures, else the HTTP status that failed
    std::string message;  // the Portuguese sentence shown to the user

    APIError(int status, std::string message) : status(status), message(std::move(message)) {}

    // Interface code shows any error through its description; for an APIError that is the message.
    const char* what() const noexcept override { return message.c_str(); }
};
