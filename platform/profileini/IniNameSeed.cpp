#include "profileini/IniNameSeed.h"

#include <QRandomGenerator>

const IniNameSeed& IniNameSeed::process() {
    // The system's random source (as the other random names of the suite
    // use), drawn once.
    static const IniNameSeed seed = [] {
        IniNameSeed drawn;
        drawn.k0 = QRandomGenerator::system()->generate64();
        drawn.k1 = QRandomGenerator::system()->generate64();
        return drawn;
    }();
    return seed;
}
