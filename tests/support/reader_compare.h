#pragma once
// Runs a page through a pair of readers and records everything a caller can
// see afterwards, so that two implementations can be compared.
#include <string>
#include <vector>

#include "core/base/text.h"

struct ReadOutcome {
    std::vector<std::string> cells;  // "col,row=text" for every non-empty cell
    int rowCount = 0;
    int colCount = 0;
    bool hasVolume = false;
    tolvik::Text rest;
    bool operator==(const ReadOutcome&) const = default;
};

// The product's readers, or the plain reference ones, on a fresh sheet of 7
// columns and 2 rows whose HasVolume starts as given.
ReadOutcome ReadWithProduct(const tolvik::Text& page, bool hasVolume);
ReadOutcome ReadWithReference(const tolvik::Text& page, bool hasVolume);
