/*
 * Plays a support-ticket service over HTTP, with its tickets held in memory. Requests come to
 * handle, which sends control paths to control, may take a queued script for the method and path,
 * and otherwise lets serve answer from the tickets. The control routes work through the same
 * public methods that code in the same process can call. All of this shares one State behind one
 * mutex that a thread can't lock twice, so code holding it must not call a method that locks it.
 */
#include "fake-feedback/FakeFeedbackService.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

namespace tessora::fakefeedback {

using fakehttp::FakeRequest;
using fakehttp::FakeResponse;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view feedbackPath = "/api/desktop-licenses/feedback";
constexpr std::string_view ticketsPrefix = "/api/support/tickets/";
constexpr std::string_view controlPrefix = "/_fake/";

// One entry of a ticket. State::add fills in id, ticket and createdAt, so callers leave them out.
// scheduledAt is only stored and reported; nothing here holds a message back until then.
struct Message {
    std::int64_t id = 0;
    std::int64_t ticket = 0;
    std::string body{};
    bool fromAgent = false;
    std::optional<std::string> email{};
    bool internal = false;
    std::string createdAt{};
    std::optional<std::string> scheduledAt{};

    Json json() const {
        Json json{{"id", id}, {"ticket_id", ticket}, {"body", body},
                  {"sender_type", fromAgent ? "agent" : "user"}};
        if (email) json["sender_email"] = *email;
        json["is_internal"] = internal;
        json["created_at"] = createdAt;
        if (scheduledAt) json["scheduled_at"] = *scheduledAt;
        return json;
    }
};

// One accepted /read call, kept as the client sent it; only stateJson shows it.
struct Receipt {
    std::vector<std::int64_t> messageIDs{};
    std::string readAt{};
};

// Messages stay in the order they were added, which lastAt relies on. Neither the token nor the
// idempotency key is part of json(); the state dump adds them itself.
struct Ticket {
    std::int64_t id = 0;
    std::string token;
    std::string subject;
    std::string status = "open";
    std::string category;
    std::optional<std::string> email;
    std::string idempotencyKey;
    std::string createdAt;
    std::string updatedAt;
    std::vector<Message> messages;
    std::vector<Receipt> receipts;

    Json json() const {
        Json json{{"id", id}, {"subject", subject}, {"status", status}, {"category", category},
                  {"source", "desktop"}};
        if (email) json["user_email"] = *email;
        json["created_at"] = createdAt;
        json["updated_at"] = updatedAt;
        return json;
    }

    // Walks from the newest message back and skips internal ones. With a user message, an agent
    // message and an internal agent note, lastAt(true) gives the time of the second. Empty when
    // that side has written nothing visible.
    std::optional<std::string> lastAt(bool agent) const {
        for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
            if (message->fromAgent == agent && !message->internal) return message->createdAt;
        }
        return std::nullopt;
    }
};

// UTC in whole seconds, so two changes within one second carry the same text and can't be ordered
// by it.
std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string newToken() {
    // One per thread, so that drawing needs no lock. Each draw gives its low four bits, and 32
    // digits make 128 bits.
    static thread_local std::random_device random;
    static constexpr char digits[] = "0123456789abcdef";
    std::string token = "tok_";
    for (int i = 0; i < 32; ++i) token += digits[random() & 0xf];
    return token;
}

// The replace handler puts U+FFFD for invalid UTF-8, where dump would otherwise throw. That can
// happen when a subject is cut in the middle of a character.
FakeResponse jsonAnswer(int status, const Json& body) {
    return {.status = status, .headers = {{"Content-Type", "application/json"}},
            .body = body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

FakeResponse detail(int status, std::string text) { return jsonAnswer(status, {{"detail", std::move(text)}}); }

// The whole text must be a number of at least 0: "12" passes, while "", "-1", "12a" and a number
// too large for 64 bits give nothing.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A broken escape is copied as it stands: "a%2Fb" becomes "a/b" (2 * 16 + 15 = 47), but "%zz"
// stays "%zz". A plus sign isn't turned into a space.
std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::optional<std::string> queryToken(const FakeRequest& request) {
    const auto mark = request.target.find('?');
    if (mark == std::string::npos) return std::nullopt;
    std::string_view query = std::string_view(request.target).substr(mark + 1);
    while (!query.empty()) {
        // find gives npos for the last pair, so both this and the cut below are capped at the
        // query's size; remove_prefix past the end would be undefined.
        const auto end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        constexpr std::string_view key = "access_token=";
        if (pair.starts_with(key)) return percentDecoded(pair.substr(key.size()));
        query.remove_prefix(std::min(end + 1, query.size()));
    }
    return std::nullopt;
}

// Broken JSON doesn't throw here but gives a discarded value, which is no object, so the routes
// refuse it like any other body that isn't one.
Json parsedBody(const FakeRequest& request) { return Json::parse(request.body, nullptr, false); }

// A value of another type, null included, counts as missing.
std::optional<std::string> textField(const Json& json, const char* key) {
    if (!json.is_object()) return std::nullopt;
    const auto value = json.find(key);
    if (value == json.end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

Json unprocessable(const char* field) {
    return {{"detail", Json::array({{{"loc", Json::array({"body", field})}, {"msg", "field required"}}})}};
}

}  // namespace

// Everything the service remembers. The lock guards all the other members, and ticket and add
// expect the caller to hold it.
struct FakeFeedbackService::State {
    mutable std::mutex lock;
    std::vector<Ticket> tickets;
    std::int64_t nextMessage = 1;
    std::size_t duplicates = 0;
    // One entry is used up by each successful updates answer; a null entry gives an answer without
    // the field, as does an empty queue.
    std::deque<std::optional<std::int64_t>> pollAfter;
    // Keyed by method and path, with a queue for each pair: scripts are used once, in the order
    // they were added.
    std::map<std::pair<std::string, std::string>, std::deque<FakeFeedbackScript>> scripts;
    std::function<void(const std::string&)> log;

    // The pointer leads into the tickets vector, so a new ticket may invalidate it; use it only
    // while the lock is held.
    Ticket* ticket(std::int64_t id) {
        for (Ticket& ticket : tickets) {
            if (ticket.id == id) return &ticket;
        }
        return nullptr;
    }
    // Overwrites id, ticket and createdAt and moves the ticket's updatedAt to the same time. Ids
    // count across all tickets: if ticket 1 gets the first message and ticket 2 the next, those
    // are 1 and 2. The reference holds until the ticket's next message.
    Message& add(Ticket& ticket, Message message) {
        message.id = nextMessage++;
        message.ticket = ticket.id;
        message.createdAt = timestamp();
        ticket.updatedAt = message.createdAt;
        return ticket.messages.emplace_back(std::move(message));
    }
};

FakeFeedbackService::FakeFeedbackService() : m_state(std::make_unique<State>()) {}

// The server goes first because its handler and observer hold a raw pointer to this object and use
// m_state.
FakeFeedbackService::~FakeFeedbackService() { m_server.reset(); }

base::Expected<std::unique_ptr<FakeFeedbackService>, fakehttp::FakeHttpError> FakeFeedbackService::start(
    std::optional<fakehttp::FakeTls> tls, std::uint16_t port) {
    auto server = fakehttp::FakeHttpServer::start(std::move(tls), port);
    if (!server) return base::unexpected(server.error());
    std::unique_ptr<FakeFeedbackService> service(new FakeFeedbackService());
    service->m_server = std::move(*server);
    // The object stays at this address when the unique_ptr is handed on, so the lambdas can keep
    // the raw pointer.
    FakeFeedbackService* raw = service.get();
    service->m_server->setHandler([raw](const FakeRequest& request) { return raw->handle(request); });
    service->m_server->setAnswerObserver(
        [raw](const FakeRequest& request, int, std::size_t) { raw->logAnswer(request); });
    return service;
}

void FakeFeedbackService::setLog(std::function<void(const std::string&)> log) {
    const std::lock_guard lock(m_state->lock);
    m_state->log = std::move(log);
}

// Control requests aren't logged. The end time is taken before the lock, so waiting for it doesn't
// count.
void FakeFeedbackService::logAnswer(const FakeRequest& request) {
    if (request.path().starts_with(controlPrefix)) return;
    const auto end = std::chrono::steady_clock::now();
    std::function<void(const std::string&)> log;
    {
        const std::lock_guard lock(m_state->lock);
        // Copied out and called without the lock, so that the callback may itself call the service
        // without a deadlock.
        log = m_state->log;
    }
    if (!log) return;
    const auto ms = [this](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - m_start).count();
    };
    Json headers = Json::array();
    // Pairs in a list, not an object, so repeated names and their order survive.
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    const Json line{{"method", request.method}, {"target", request.target}, {"headers", std::move(headers)},
                    {"body", request.body}, {"start", ms(request.arrival)}, {"end", ms(end)}};
    log(line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::int64_t> FakeFeedbackService::addAgentMessage(std::int64_t ticketID, std::string body,
                                                                 bool internal,
                                                                 std::optional<std::string> scheduledAt) {
    const std::lock_guard lock(m_state->lock);
    Ticket* ticket = m_state->ticket(ticketID);
    if (!ticket) return std::nullopt;
    return m_state->add(*ticket, {.body = std::move(body), .fromAgent = true,
                                  .email = "support@ombrelon.example", .internal = internal,
                                  .scheduledAt = std::move(scheduledAt)}).id;
}

// Any text is taken as a status; updatedAt moves even when it is the same as before.
bool FakeFeedbackService::setStatus(std::int64_t ticketID, std::string status) {
    const std::lock_guard lock(m_state->lock);
    Ticket* ticket = m_state->ticket(ticketID);
    if (!ticket) return false;
    ticket->status = std::move(status);
    ticket->updatedAt = timestamp();
    return true;
}

void FakeFeedbackService::queuePollAfter(std::vector<std::optional<std::int64_t>> values) {
    const std::lock_guard lock(m_state->lock);
    m_state->pollAfter.insert(m_state->pollAfter.end(), values.begin(), values.end());
}

void FakeFeedbackService::script(std::string method, std::string path, FakeFeedbackScript answer) {
    const std::lock_guard lock(m_state->lock);
    m_state->scripts[{std::move(method), std::move(path)}].push_back(std::move(answer));
}

// Adds to each ticket's JSON the token, idempotency key, messages and receipts. It takes the lock
// itself, so control calls it without one.
std::string FakeFeedbackService::stateJson() const {
    const std::lock_guard lock(m_state->lock);
    Json tickets = Json::array();
    for (const Ticket& ticket : m_state->tickets) {
        Json json = ticket.json();
        json["token"] = ticket.token;
        json["idempotency_key"] = ticket.idempotencyKey;
        Json messages = Json::array();
        for (const Message& message : ticket.messages) messages.push_back(message.json());
        json["messages"] = std::move(messages);
        Json receipts = Json::array();
        for (const Receipt& receipt : ticket.receipts) {
            receipts.push_back({{"message_ids", receipt.messageIDs}, {"read_at", receipt.readAt}});
        }
        json["receipts"] = std::move(receipts);
        tickets.push_back(std::move(json));
    }
    return Json{{"tickets", std::move(tickets)}, {"duplicates", m_state->duplicates}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> FakeFeedbackService::token(std::int64_t ticketID) const {
    const std::lock_guard lock(m_state->lock);
    const Ticket* ticket = m_state->ticket(ticketID);
    if (!ticket) return std::nullopt;
    return ticket->token;
}

std::size_t FakeFeedbackService::duplicates() const {
    const std::lock_guard lock(m_state->lock);
    return m_state->duplicates;
}

FakeResponse FakeFeedbackService::handle(const FakeRequest& request) {
    const std::string path = request.path();
    if (path.starts_with(controlPrefix)) return control(request);
    // Taken out under the lock, which is released before serve because serve locks the same mutex.
    std::optional<FakeFeedbackScript> scripted;
    {
        const std::lock_guard lock(m_state->lock);
        auto queue = m_state->scripts.find({request.method, path});
        if (queue != m_state->scripts.end() && !queue->second.empty()) {
            scripted = std::move(queue->second.front());
            queue->second.pop_front();
        }
    }
    FakeResponse response;
    // A replacing script keeps the request away from serve, so no ticket is created or changed by
    // it. Any other script lets the real answer form first. Headers, delay and reset are applied
    // in both cases, the headers beside those already there.
    if (scripted && scripted->replacesAnswer()) {
        response.status = scripted->status.value_or(200);
        response.body = scripted->body.value_or(std::string());
        response.raw = scripted->raw;
    } else {
        response = serve(request);
    }
    if (scripted) {
        response.headers.insert(response.headers.end(), scripted->headers.begin(), scripted->headers.end());
        response.delayBeforeHeaders = scripted->delay;
        response.resetAfter = scripted->resetAfter;
    }
    return response;
}

FakeResponse FakeFeedbackService::serve(const FakeRequest& request) {
    const std::string path = request.path();
    State& state = *m_state;
    // Held for the whole request, so ticket pointers stay valid; the public methods that lock too
    // can't be called from here.
    const std::lock_guard lock(state.lock);

    if (path == feedbackPath) {
        if (request.method != "POST") return detail(405, "Method Not Allowed");
        const Json body = parsedBody(request);
        const auto category = textField(body, "category");
        const auto text = textField(body, "body");
        if (!category) return jsonAnswer(422, unprocessable("category"));
        if (!text) return jsonAnswer(422, unprocessable("body"));
        const std::string key = request.header("Idempotency-Key").value_or("");
        // A repeated key gets the first ticket's id and token with the same 201, whatever its body
        // says, and adds only to the duplicates count. Requests with no key or an empty one each
        // make a new ticket.
        if (!key.empty()) {
            for (const Ticket& ticket : state.tickets) {
                if (ticket.idempotencyKey == key) {
                    ++state.duplicates;
                    return jsonAnswer(201, {{"id", ticket.id}, {"access_token", ticket.token}});
                }
            }
        }
        Ticket& ticket = state.tickets.emplace_back();
        // The size after adding gives ids 1, 2, 3 and so on; they stay unique because tickets are
        // never removed.
        ticket.id = std::int64_t(state.tickets.size());
        ticket.token = newToken();
        // The first line, at most 80 bytes: a line break at index 5 gives the first 5 bytes, and
        // with no break find gives npos, so 80 wins.
        ticket.subject = text->substr(0, std::min(text->find('\n'), std::size_t(80)));
        ticket.category = *category;
        ticket.email = textField(body, "email");
        ticket.idempotencyKey = key;
        ticket.createdAt = timestamp();
        state.add(ticket, {.body = *text, .email = ticket.email});
        return jsonAnswer(201, {{"id", ticket.id}, {"access_token", ticket.token}});
    }

    if (!path.starts_with(ticketsPrefix)) return detail(404, "Not Found");
    const std::string_view rest = std::string_view(path).substr(ticketsPrefix.size());

    // Tested before the id is parsed, since "updates" is no number and would end as 404.
    if (rest == "updates") {
        if (request.method != "POST") return detail(405, "Method Not Allowed");
        const Json body = parsedBody(request);
        if (!body.is_object() || !body.contains("tickets") || !body["tickets"].is_array()) {
            return jsonAnswer(422, unprocessable("tickets"));
        }
        if (body["tickets"].size() > maximumTicketsPerUpdate) {
            return detail(400, "at most 50 tickets per request");
        }
        Json tickets = Json::array();
        for (const Json& item : body["tickets"]) {
            if (!item.is_object() || !item.contains("id") || !item["id"].is_number_integer()) {
                // A malformed item refuses the whole batch, while an unknown ticket or wrong token
                // below only marks its own entry.
                return jsonAnswer(422, unprocessable("id"));
            }
            const std::int64_t id = item["id"].get<std::int64_t>();
            const Ticket* ticket = state.ticket(id);
            // A missing token is an empty optional and so differs too. All three cases give the
            // same entry, so it doesn't tell whether the ticket exists.
            if (!ticket || textField(item, "access_token") != ticket->token) {
                tickets.push_back({{"id", id}, {"error", "forbidden"}});
                continue;
            }
            Json agentIDs = Json::array();
            for (const Message& message : ticket->messages) {
                if (message.fromAgent && !message.internal) agentIDs.push_back(message.id);
            }
            Json update{{"id", id}, {"status", ticket->status}, {"updated_at", ticket->updatedAt},
                        {"agent_message_ids", std::move(agentIDs)}};
            if (const auto at = ticket->lastAt(true)) update["last_agent_message_at"] = *at;
            if (const auto at = ticket->lastAt(false)) update["last_user_message_at"] = *at;
            tickets.push_back(std::move(update));
        }
        Json answer{{"tickets", std::move(tickets)}};
        // Comes after the refusals, so that only a 200 uses up an entry.
        if (!state.pollAfter.empty()) {
            if (const auto seconds = state.pollAfter.front()) answer["poll_after_s"] = *seconds;
            state.pollAfter.pop_front();
        }
        return jsonAnswer(200, answer);
    }

    // "7/messages" splits into "7" and "/messages"; plain "7" leaves the tail empty, and "7/"
    // leaves "/", which is refused as not found.
    const std::string_view idText = rest.substr(0, rest.find('/'));
    const std::string_view tail = rest.substr(idText.size());
    const auto id = decimal(idText);
    if (!id || !(tail.empty() || tail == "/messages" || tail == "/read")) return detail(404, "Not Found");
    Ticket* ticket = state.ticket(*id);

    if (tail == "/read") {
        if (request.method != "POST") return detail(405, "Method Not Allowed");
        const Json body = parsedBody(request);
        // This route takes the token from the body, the ones below from the query. An unknown
        // ticket gets the same 401 as a wrong token.
        if (!ticket || textField(body, "access_token") != ticket->token) return detail(401, "invalid token");
        const auto readAt = textField(body, "read_at");
        if (!readAt || !body.contains("message_ids") || !body["message_ids"].is_array()) {
            return jsonAnswer(422, unprocessable(readAt ? "message_ids" : "read_at"));
        }
        // Stored only after every id has passed, so a bad one leaves no half receipt. The ids
        // aren't compared with the ticket's messages.
        Receipt receipt{.readAt = *readAt};
        for (const Json& messageID : body["message_ids"]) {
            if (!messageID.is_number_integer()) return jsonAnswer(422, unprocessable("message_ids"));
            receipt.messageIDs.push_back(messageID.get<std::int64_t>());
        }
        ticket->receipts.push_back(std::move(receipt));
        return {.status = 204};
    }

    if (!ticket || queryToken(request) != ticket->token) return detail(401, "invalid token");
    if (tail.empty()) {
        if (request.method != "GET") return detail(405, "Method Not Allowed");
        return jsonAnswer(200, ticket->json());
    }
    if (request.method == "GET") {
        Json messages = Json::array();
        // Internal messages are listed here with is_internal set, though the updates route leaves
        // them out.
        for (const Message& message : ticket->messages) messages.push_back(message.json());
        return jsonAnswer(200, {{"messages", std::move(messages)}, {"total", ticket->messages.size()}});
    }
    if (request.method != "POST") return detail(405, "Method Not Allowed");
    const auto text = textField(parsedBody(request), "body");
    if (!text) return jsonAnswer(422, unprocessable("body"));
    return jsonAnswer(201, state.add(*ticket, {.body = *text, .email = ticket->email}).json());
}

// Doesn't lock anything itself: the methods it calls do so, and holding the lock here would
// deadlock.
FakeResponse FakeFeedbackService::control(const FakeRequest& request) {
    const std::string path = request.path();
    const std::string_view rest = std::string_view(path).substr(controlPrefix.size());
    if (rest == "state") {
        if (request.method != "GET") return detail(405, "Method Not Allowed");
        return {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = stateJson()};
    }
    if (request.method != "POST") return detail(405, "Method Not Allowed");
    const Json body = parsedBody(request);
    if (!body.is_object()) return detail(400, "a JSON object, please");

    if (rest == "poll-after") {
        const auto values = body.find("values");
        if (values == body.end() || !values->is_array()) return detail(400, "\"values\": a list");
        // Parsed in full before queuing, so a bad value queues nothing.
        std::vector<std::optional<std::int64_t>> parsed;
        for (const Json& value : *values) {
            if (value.is_null()) {
                parsed.emplace_back();
            } else if (value.is_number_integer()) {
                parsed.emplace_back(value.get<std::int64_t>());
            } else {
                return detail(400, "\"values\": integers or null");
            }
        }
        queuePollAfter(std::move(parsed));
        return jsonAnswer(200, {{"queued", values->size()}});
    }

    if (rest == "script") {
        const auto method = textField(body, "method");
        const auto target = textField(body, "path");
        if (!method || !target) return detail(400, "\"method\" and \"path\" are needed");
        FakeFeedbackScript answer;
        // A field of the wrong type makes get or at throw, which becomes a 400 with nothing
        // queued, as script is called only after the block.
        try {
            if (body.contains("status")) answer.status = body["status"].get<int>();
            // Headers may be an object or a list of pairs; the list can also hold a name twice.
            if (const auto headers = body.find("headers"); headers != body.end()) {
                if (headers->is_object()) {
                    for (const auto& [name, value] : headers->items()) {
                        answer.headers.emplace_back(name, value.get<std::string>());
                    }
                } else {
                    for (const Json& pair : *headers) {
                        answer.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
                    }
                }
            }
            if (const auto text = body.find("body"); text != body.end()) {
                // A string is sent as its bare text, without quotes; any other value is sent as
                // JSON.
                answer.body = text->is_string() ? text->get<std::string>()
                                                : text->dump(-1, ' ', false, Json::error_handler_t::replace);
            }
            // Wins over body when both are given: 5 makes "xxxxx".
            if (body.contains("bodyBytes")) answer.body = std::string(body["bodyBytes"].get<std::size_t>(), 'x');
            answer.delay = std::chrono::milliseconds(body.value("delayMs", 0));
            if (body.contains("resetAfter")) answer.resetAfter = body["resetAfter"].get<std::size_t>();
            if (body.contains("raw")) answer.raw = body["raw"].get<std::string>();
        } catch (const nlohmann::json::exception& error) {
            return detail(400, error.what());
        }
        script(*method, *target, std::move(answer));
        return jsonAnswer(200, {{"scripted", *method + " " + *target}});
    }

    constexpr std::string_view ticketsControl = "tickets/";
    if (!rest.starts_with(ticketsControl)) return detail(404, "Not Found");
    const std::string_view ticketRest = rest.substr(ticketsControl.size());
    // "tickets/3/agent" leaves "3/agent" here, which splits into id 3 and action "/agent".
    const std::string_view idText = ticketRest.substr(0, ticketRest.find('/'));
    const std::string_view action = ticketRest.substr(idText.size());
    const auto id = decimal(idText);
    if (!id) return detail(404, "Not Found");
    if (action == "/agent") {
        const auto text = textField(body, "body");
        if (!text) return detail(400, "\"body\" is needed");
        // Only a JSON true counts; a string "true" or a number leaves the message visible.
        const bool internal = body.contains("internal") && body["internal"].is_boolean() && body["internal"].get<bool>();
        const auto added = addAgentMessage(*id, *text, internal, textField(body, "scheduled_at"));
        if (!added) return detail(404, "no such ticket");
        return jsonAnswer(201, {{"id", *added}});
    }
    if (action == "/status") {
        const auto status = textField(body, "status");
        if (!status) return detail(400, "\"status\" is needed");
        if (!setStatus(*id, *status)) return detail(404, "no such ticket");
        return jsonAnswer(200, {{"id", *id}, {"status", *status}});
    }
    return detail(404, "Not Found");
}

}  // namespace tessora::fakefeedback
