/*
 * Turns a JSON document into answers on a running server. applyScript reads and parses the text,
 * then takes the routes in list order: responseFrom builds one answer from a route's keys, and
 * that answer is either queued for one use or set as the standing one. Errors while a route is
 * handled are thrown and caught in the loop, so the caller sees only a message with the route's
 * index.
 */
#include "FakeHttpScript.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tessora::fakehttp {

namespace {

using nlohmann::json;

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// One route's answer; throws json errors for wrong kinds, caught by the caller.
FakeResponse responseFrom(const json& route, const std::filesystem::path& folder) {
    FakeResponse response;
    if (route.contains("redirect")) {
        response = FakeResponse::redirect(route.value("status", 302), route.at("redirect").get<std::string>());
    }
    // Falls back to the status already in the answer, so a redirect without a status keeps its
    // 302.
    response.status = route.value("status", response.status);
    if (const auto headers = route.find("headers"); headers != route.end()) {
        for (const auto& [name, value] : headers->items()) {
            response.headers.emplace_back(name, value.get<std::string>());
        }
    }
    response.body = route.value("body", std::string());
    if (route.contains("bodyFile")) {
        // A body file is found relative to the script's folder, whatever the working directory,
        // and replaces any inline body.
        const auto text = readText(folder / route.at("bodyFile").get<std::string>());
        if (!text) {
            throw std::runtime_error("bodyFile nicht lesbar");
        }
        response.body = *text;
    }
    response.sendContentLength = route.value("contentLength", true);
    response.delayBeforeHeaders = std::chrono::milliseconds(route.value("delayMs", 0));
    if (const auto dribble = route.find("dribble"); dribble != route.end()) {
        response.dribbleBytes = dribble->value("bytes", std::size_t(1));
        response.dribbleInterval = std::chrono::milliseconds(dribble->value("intervalMs", 100));
    }
    if (route.contains("stallAfter")) {
        response.stallAfter = route.at("stallAfter").get<std::size_t>();
    }
    if (route.contains("resetAfter")) {
        response.resetAfter = route.at("resetAfter").get<std::size_t>();
    }
    response.ranges = route.value("ranges", false);
    if (route.contains("raw")) {
        response.raw = route.at("raw").get<std::string>();
    }
    return response;
}

}  // namespace

base::Expected<void, std::string> applyScript(const std::filesystem::path& script,
                                              FakeHttpServer& server) {
    const auto text = readText(script);
    if (!text) {
        return base::unexpected("Skript nicht lesbar: " + script.string());
    }
    // Parsing without exceptions gives a discarded value for bad JSON, which the next test catches
    // together with a missing or non-array list.
    const json document = json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.contains("routes") || !document["routes"].is_array()) {
        return base::unexpected(std::string("Skript ist kein JSON mit \"routes\"-Liste"));
    }
    std::size_t index = 0;
    for (const json& route : document["routes"]) {
        try {
            const std::string method = route.value("method", std::string("GET"));
            const std::string path = route.at("path").get<std::string>();
            FakeResponse response = responseFrom(route, script.parent_path());
            if (route.value("once", false)) {
                server.queueResponse(method, path, std::move(response));
            } else {
                server.setResponse(method, path, std::move(response));
            }
        } catch (const std::exception& error) {
            // Stops at the first bad route; the routes before it stay set on the server. The index
            // counts from 0, so the second route is reported as Route 1.
            return base::unexpected("Route " + std::to_string(index) + " ungültig: " + error.what());
        }
        ++index;
    }
    return {};
}

}  // namespace tessora::fakehttp
