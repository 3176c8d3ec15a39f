// Requests of the three routes: route choice, address, headers in order and
// byte-exact bodies; the number form of sampling settings; origin overrides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <variant>

#include "llm/json_write.h"
#include "llm/request.h"

namespace brevano::llm {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The system prompt the library defines, as a string that can be joined into the expected bodies.
const std::string kSP = std::string(kSystemPrompt);
// The fields are, in order: the OpenAI origin, the OpenRouter origin, the hosted service origin
// and the referer. The distinct test hosts show which one each URL and header draws on.
const Origins kOrigins{"https://oa.test", "https://or.test", "https://svc.test", "https://maker.test"};

struct RequestCase {
  const char* name;
  // The expected URL, the headers as ordered name/value pairs, and the exact body bytes.
  RequestInput input;
  std::string url;
  Headers headers;
  std::string body;
};

// A fixed key and prompt, with no sampling settings set. Settings left unset are missing from the
// body, as the OpenAIMinimal case shows.
RequestInput input_of(std::string provider, std::string model, bool stream = true) {
  RequestInput input;
  input.provider = std::move(provider);
  input.model = std::move(model);
  input.api_key = "sk-user";
  input.prompt = "Hi";
  input.stream = stream;
  return input;
}

template <typename F>
RequestInput with(RequestInput input, F change) {
  change(input);
  return input;
}

// The OpenAI route sends only these two headers. OpenRouter adds the referer from the Origins and
// a title.
const Headers kOpenAIHeaders = {{"Authorization", "Bearer sk-user"}, {"Content-Type", "application/json"}};
const Headers kOpenRouterHeaders = {{"Authorization", "Bearer sk-user"},
                                    {"Content-Type", "application/json"},
                                    {"HTTP-Referer", "https://maker.test"},
                                    {"X-Title", "Brevano"}};
// The chat route writes "role" before "content".
const std::string kChatMessages =
    R"("messages":[{"role":"system","content":")" + kSP + R"("},{"role":"user","content":"Hi"}])";
// The hosted route writes "content" before "role" and opens the body with "messages".
const std::string kHostedMessages =
    R"({"messages":[{"content":")" + kSP + R"(","role":"system"},{"content":"Hi","role":"user"}],)";

std::vector<RequestCase> request_cases() {
  const std::string openai_url = "https://oa.test/v1/responses";
  const std::string openrouter_url = "https://or.test/api/v1/chat/completions";
  // The responses body order is model, instructions (the system prompt), input, and then stream
  // and any settings.
  const std::string openai_prefix = R"({"model":"gpt-4.1","instructions":")" + kSP + R"(","input":"Hi",)";
  // Only the exact lowercase provider "openrouter" picks the chat route. "OpenRouter", "openrouter
  // " and "" all go to OpenAI. The reasoning and verbosity objects come after the sampling
  // settings and appear only for the exact names shown ("gpt-5", "gpt-5-nano"). "GPT-5", "gpt-5.1"
  // and longer names fall back to the plain body.
  return {
      {"OpenAIMinimal", input_of("openai", "gpt-4.1"), openai_url, kOpenAIHeaders, openai_prefix + R"("stream":true})"},
      {"OpenAIZeroesAreValues",
       with(input_of("openai", "gpt-4.1", false),
            [](auto& i) {
              // Set zeroes are written and not dropped, so "unset" means missing, not 0. On the
              // responses route, max_tokens is written as max_output_tokens.
              i.temperature = 0.0;
              i.top_p = 1.0;
              i.max_tokens = 0;
            }),
       openai_url, kOpenAIHeaders,
       openai_prefix + R"("stream":false,"temperature":0.0,"top_p":1.0,"max_output_tokens":0})"},
      {"Gpt5NanoGetsMinimalReasoning", with(input_of("openai", "gpt-5-nano"), [](auto& i) { i.temperature = 0.7; }),
       openai_url, kOpenAIHeaders,
       R"({"model":"gpt-5-nano","instructions":")" + kSP +
           R"(","input":"Hi","stream":true,"temperature":0.7,"reasoning":{"effort":"minimal"},"text":{"verbosity":"low"}})"},
      {"Gpt5", input_of("openai", "gpt-5"), openai_url, kOpenAIHeaders,
       R"({"model":"gpt-5","instructions":")" + kSP +
           R"(","input":"Hi","stream":true,"reasoning":{"effort":"minimal"},"text":{"verbosity":"low"}})"},
      {"Gpt51HasNoReasoning", input_of("openai", "gpt-5.1"), openai_url, kOpenAIHeaders,
       R"({"model":"gpt-5.1","instructions":")" + kSP + R"(","input":"Hi","stream":true})"},
      {"UpperCaseGpt5HasNoReasoning", input_of("openai", "GPT-5"), openai_url, kOpenAIHeaders,
       R"({"model":"GPT-5","instructions":")" + kSP + R"(","input":"Hi","stream":true})"},
      {"PrefixOfGpt5MiniHasNoReasoning", input_of("", "gpt-5-mini-2025-08-07"), openai_url, kOpenAIHeaders,
       R"({"model":"gpt-5-mini-2025-08-07","instructions":")" + kSP + R"(","input":"Hi","stream":true})"},
      {"CapitalisedOpenRouterGoesToOpenAI", input_of("OpenRouter", "gpt-4.1"), openai_url, kOpenAIHeaders,
       openai_prefix + R"("stream":true})"},
      {"OpenRouterWithBlankGoesToOpenAI", input_of("openrouter ", "gpt-4.1"), openai_url, kOpenAIHeaders,
       openai_prefix + R"("stream":true})"},
      {"OpenRouterDefaultHasNoProvider", input_of("openrouter", "openrouter/auto"), openrouter_url, kOpenRouterHeaders,
       R"({"model":"openrouter/auto",)" + kChatMessages + R"(,"stream":true})"},
      {"OpenRouterEmptyPinnedKeepsFallbacksAlone",
       with(input_of("openrouter", "m/x"), [](auto& i) { i.pinned_provider = ""; }), openrouter_url, kOpenRouterHeaders,
       R"({"model":"m/x",)" + kChatMessages + R"(,"stream":true,"provider":{"allow_fallbacks":true}})"},
      {"OpenRouterPinnedOnly", with(input_of("openrouter", "m/x"), [](auto& i) { i.pinned_provider = "Groq"; }),
       openrouter_url, kOpenRouterHeaders,
       R"({"model":"m/x",)" + kChatMessages + R"(,"stream":true,"provider":{"only":["Groq"],"allow_fallbacks":true}})"},
      {"OpenRouterSortOnly", with(input_of("openrouter", "m/x"), [](auto& i) { i.sort = "throughput"; }),
       openrouter_url, kOpenRouterHeaders,
       R"({"model":"m/x",)" + kChatMessages +
           R"(,"stream":true,"provider":{"sort":"throughput","allow_fallbacks":true}})"},
      {"OpenRouterEverything",
       with(input_of("openrouter", "m/x", false),
            [](auto& i) {
              // With every setting set, the chat body orders them as temperature, top_p,
              // max_tokens and then provider. Inside provider the order is sort, only,
              // allow_fallbacks. allow_fallbacks is true in every provider object shown.
              i.sort = "price";
              i.pinned_provider = "Groq";
              i.temperature = 0.7;
              i.top_p = 0.9;
              i.max_tokens = 100;
            }),
       openrouter_url, kOpenRouterHeaders,
       R"({"model":"m/x",)" + kChatMessages +
           R"(,"stream":false,"temperature":0.7,"top_p":0.9,"max_tokens":100,)"
           R"("provider":{"sort":"price","only":["Groq"],"allow_fallbacks":true}})"},
      {"HostedIgnoresModelProviderAndSettings",
       with(input_of("openrouter", "m/x"),
            [](auto& i) {
              // The hosted flag overrides the provider and model. No settings, sort or model reach
              // the body. The credential becomes the bearer token, and the installation id becomes
              // an extra third header.
              i.hosted = true;
              i.sort = "price";
              i.temperature = 0.7;
              i.max_tokens = 100;
              i.service_credential = "svc-secret";
              i.installation_id = "0123abcd";
            }),
       "https://svc.test/api/ai",
       {{"Authorization", "Bearer svc-secret"}, {"Content-Type", "application/json"}, {"X-Machine-Id", "0123abcd"}},
       kHostedMessages + R"("stream":true})"},
      {"HostedWithoutInstallationIdHasTwoHeaders",
       with(input_of("openai", "gpt-5", false),
            [](auto& i) {
              // The hosted flag wins even for provider "openai" and model "gpt-5". Without an
              // installation id, only two headers remain.
              i.hosted = true;
              i.service_credential = "svc-secret";
            }),
       "https://svc.test/api/ai",
       {{"Authorization", "Bearer svc-secret"}, {"Content-Type", "application/json"}},
       kHostedMessages + R"("stream":false})"},
      {"TextIsEscapedAsJson",
       with(input_of("openai", "gpt-4.1"), [](auto& i) { i.prompt = "He said \"hi\"\\\n\t’ 🙂 \x01/"; }),
       openai_url, kOpenAIHeaders,
       R"({"model":"gpt-4.1","instructions":")" + kSP +
           R"(","input":"He said \"hi\"\\\n\t’ 🙂 \u0001/","stream":true})"},
  };
}

// Each case must build a request. On failure, the variant holds the error string, which is
// printed.
TEST(LlmRequest, RoutesHeadersAndBodiesAreExact) {
  for (const auto& c : request_cases()) {
    SCOPED_TRACE(c.name);
    auto built = build_request(c.input, kOrigins);
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(built)) << std::get<std::string>(built);
    const auto& request = std::get<HttpRequest>(built);
    EXPECT_EQ(request.url, c.url);
    Headers headers;
    // Headers are copied into pairs, so both their order and any repeats are compared.
    for (const auto& h : request.headers) headers.emplace_back(h.name, h.value);
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(request.body, c.body);
  }
}

TEST(LlmRequest, HostedRouteWithoutCredentialIsRefusedBeforeSending) {
  auto input = input_of("openai", "gpt-5");
  input.hosted = true;
  // An unset credential and an empty one get the same refusal. The request is refused before
  // anything is sent, and the message names the variable to set.
  for (auto credential : {std::optional<std::string>(), std::optional<std::string>("")}) {
    input.service_credential = credential;
    auto built = build_request(input, kOrigins);
    ASSERT_TRUE(std::holds_alternative<std::string>(built));
    EXPECT_EQ(std::get<std::string>(built), "the hosted service credential is not configured (BREVANO_HOSTED_KEY)");
  }
}

TEST(LlmRequest, FloatsAreShortestRoundTripWithADecimalPoint) {
  // Whole numbers keep ".0" up to 1e15, and from 1e16 on the text switches to exponent form. Small
  // values switch at 1e-6: 0.00001 stays plain, 0.000001 becomes "1e-6". For example, 0.1 + 0.2
  // needs all 17 digits to read back.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {0.7, "0.7"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100000.0, "100000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_json_double(value), text);
    // Checks the text round-trips through strtod. -0.0 compares equal to 0.0 here, so the sign of
    // zero is checked only by the text comparison above.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
  }
  // Doubles in nested values also gain ".0", while the integers 2 and -3 stay integers.
  // ordered_json keeps the key order as written.
  nlohmann::ordered_json nested = {{"a", nlohmann::ordered_json::array({1.0, 2, -3, "x", nullptr, true})}};
  EXPECT_EQ(write_json(nested), R"({"a":[1.0,2,-3,"x",null,true]})");
}

TEST(LlmRequest, OriginOverridesAcceptOnlyHttpsAndLoopbackHttp) {
  // Accepted forms are https with a host and an optional port, or plain http only to the literal
  // 127.0.0.1. A single trailing slash is dropped. Refused are localhost, lookalike hosts, an
  // empty port, any path, user info or query, other schemes and a missing scheme. Refusal returns
  // nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com:8443", "https://api.example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"", std::nullopt},
      {"http://localhost:8080", std::nullopt},
      {"http://api.example.com", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"https://api.example.com/v1", std::nullopt},
      {"https://user@api.example.com", std::nullopt},
      {"https://api.example.com?x=1", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(accepted_origin("BREVANO_TEST_ORIGIN", value), expected);
  }
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  // Records any current value before changing it. A null value unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the recorded value, or unsets the variable if there was none.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The name is kept as a pointer, so it must outlive the object. String literals do.
  const char* name_;
  // nullopt means the variable was unset when the object was made, which is different from being
  // set to an empty value.
  std::optional<std::string> old_;
};

TEST(LlmRequest, OriginsFollowTheEnvironmentButTheRefererStaysTheMakers) {
  {
    // The inner scope unsets all three variables and restores them on leaving, before the
    // overrides below are set.
    ScopedEnv a("BREVANO_OPENAI_ORIGIN", nullptr);
    ScopedEnv b("BREVANO_OPENROUTER_ORIGIN", nullptr);
    ScopedEnv c("BREVANO_SERVICE_ORIGIN", nullptr);
    const auto origins = current_origins();
    EXPECT_EQ(origins.openai, "https://api.openai.com");
    EXPECT_EQ(origins.openrouter, "https://openrouter.ai");
    // The default service origin and the referer both come from the BREVANO_SERVICE_ORIGIN build
    // macro.
    EXPECT_EQ(origins.service, BREVANO_SERVICE_ORIGIN);
    EXPECT_EQ(origins.referer, BREVANO_SERVICE_ORIGIN);
  }
  ScopedEnv a("BREVANO_OPENAI_ORIGIN", "http://127.0.0.1:4001");
  ScopedEnv b("BREVANO_OPENROUTER_ORIGIN", "http://evil.example.com");  // refused: plain http off loopback
  // The trailing slash is dropped, as the accepted_origin cases show.
  ScopedEnv c("BREVANO_SERVICE_ORIGIN", "http://127.0.0.1:4003/");
  const auto origins = current_origins();
  EXPECT_EQ(origins.openai, "http://127.0.0.1:4001");
  EXPECT_EQ(origins.openrouter, "https://openrouter.ai");
  EXPECT_EQ(origins.service, "http://127.0.0.1:4003");
  // The referer ignores the environment and keeps the build-time origin, even when the service
  // origin is overridden.
  EXPECT_EQ(origins.referer, BREVANO_SERVICE_ORIGIN);
}

}  // namespace
}  // namespace brevano::llm
