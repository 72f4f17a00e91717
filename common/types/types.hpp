#pragma once
// Every wire record of the brain service and the bus: conversations and their events,
// workers and bridges, the settings the service keeps for the user, speech, the
// transport's error body and PlainText of rich answers.

#include "types/conversation_events.hpp"
#include "types/conversations.hpp"
#include "types/http.hpp"
#include "types/rich_answer.hpp"
#include "types/settings.hpp"
#include "types/speech.hpp"
#include "types/workers.hpp"
