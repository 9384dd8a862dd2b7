#pragma once

// The add-in's commands: registers the thirteen "ThrenicWebServices.*"
// commands with the host's command manager, in their fixed order.
class AddInCommands {
public:
    static void registerAll();
};
