// Adds a report field computed by a function that may fail: a toolkit exception becomes the
// field's "(undecodable: ...)" text, so one bad field never hides the others.
#pragma once

#include <string>
#include <utility>

#include "asntext.h"
#include "orvexception.h"
#include "report.h"

template <class Make> void orvAddGuarded(ORVReportNode& object, std::string key, Make&& make) {
    ORVReportNode value;
    try {
        value = make();
    } catch (const ORVException& e) {
        value = ORVReportNode::string(ORVAsnText::undecodable(e.getError()));
    }
    object.add(std::move(key), std::move(value));
}
