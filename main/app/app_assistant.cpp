// The application's side of the assistant: the context of each question, from the services the
// application holds.

#include "main/app/app.h"
#include "main/monitor/assistant_context.h"

std::string App::assistantContext() const {
    return ::assistantContext(*stats, *procs, *care, *caffeine, *model);
}
