#pragma once
// All wire records of the brain service and the bus.

#include "types/conversation_events.hpp"
#include "types/conversations.hpp"
#include "types/http.hpp"
#include "types/rich_answer.hpp"
#include "types/workers.hpp"
