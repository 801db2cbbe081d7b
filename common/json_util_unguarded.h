// The merge of json_util.h with its aliasing guards compiled out, for the
// benchmark that prices them. Internal: not installed, not exported, and
// defined only where json_util.cpp is built with VAKO_MERGE_WITHOUT_GUARDS
// (the benchmark's own static library), never in the plug-in.
#pragma once

#include <json/value.h>

namespace vakotrovik {

// JsonApplyChanges without its guards: the path it takes on a copy of the
// change value. The change value must not overlap the target.
void JsonApplyChangesWithoutGuards(Json::Value& target, const Json::Value& changes);

}  // namespace vakotrovik
