#include "completion/Compleasydb.h"

std::unique_ptr<TComplEasyDB> CreateComplEasyDB() { return std::make_unique<TComplNeverOpenDB>(); }
