// The documents the print benchmark prints, all made here with cairo's PDF surface: nothing is
// downloaded. Each returns true when the file was written whole.
#pragma once

#include <string>

// Pages of a repair order: text in Latin and Chinese, a table, curves with linear and radial
// gradients and two photographs (800 × 600 pixels, deflated) a page.
bool WriteOrderDocument(const std::string& path, int pages);

// The order's first page with its text and table alone: what a page of text is sent as.
bool WriteTextPage(const std::string& path);

// A colour workshop manual: every page a coloured heading, paragraphs and an exploded drawing with
// coloured callouts, and every photoEvery-th page from the first a photograph of 1600 × 1200
// pixels embedded as a JPEG, as a camera or a manual's publisher gives it (each such page its own
// copy, as each page of a manual has its own photograph).
bool WriteManual(const std::string& path, int pages, int photoEvery = 1);
