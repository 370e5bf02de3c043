#include "first_paint_command.hpp"

#include "first_paint.hpp"

CommandHandler report_first_paint(CommandHandler next) {
    return [next = std::move(next)](CommandMessage message) {
        if (message.name != first_paint_command) return next(std::move(message));
        print_first_paint_line();
        message.responder->resolve(nullptr);
    };
}
