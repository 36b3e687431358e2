// chassis-cli: runs the commands of its command line, one after the other, against the hardware
// daemon and the DSP chain service; exit status 0 only when every command succeeded.

#include "CommandParser.h"
#include "FixedCommands.h"

#include <sonaveracpp/Tracer.h>

int main(int argc, char *argv[])
{
    Morvex::Tools::Tracer::init(7);

    Morvex::HardwareCli::CommandParser parser;
    Morvex::addFixedCommands(parser);
    if (!parser.parse(argc, argv)) {
        return 1;
    }
    for (const auto &command : parser.getParsedCommands()) {
        if (!command.first->execute(command.second)) {
            return 1;
        }
    }
    return 0;
}
