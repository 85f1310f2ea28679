// Turning a downloaded PDF into the bytes its printer takes, as the worker planned it: the
// renderer's whole work. It knows no printer and no spooler; its output goes wherever it is told.
#pragma once

#include <string>

#include "render/protocol/ConvertOutput.h"
#include "spooler/PrintPlan.h"

// Renders every page of the PDF at document into out in the planned form, each page scaled to fit
// the plan's area and centred; a page that cannot be loaded or placed is blank. A page that
// cannot be drawn whole ends the conversion Undrawable, and why says which and why.
ConvertEnd ConvertPdf(const std::string& document, const PrintPlan& plan, ConvertOutput& out,
                      std::string* why = nullptr);
