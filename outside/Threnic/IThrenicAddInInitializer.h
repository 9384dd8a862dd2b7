#pragma once

// What an add-in hands the host to be started: the host calls Initialize once
// after it has loaded the add-in.
class IThrenicAddInInitializer {
public:
    virtual bool Initialize() = 0;
    virtual ~IThrenicAddInInitializer() {}
};
