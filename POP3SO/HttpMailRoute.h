// The way to the web-mail service as the settings give it, for every HTTP
// client that speaks to it (the POP3 session's and the SMTP side's).
#pragma once

class THTTPClient;
struct THttpServerSetting;

namespace httpmail {

// The trusted CA file, and the proxy with its own credentials when one is
// used; an empty proxy host leaves the requests going straight to the
// service. Called before each request: a request without the proxy's
// credentials would forget its challenge and meet a fresh 407.
void UseRouteOfSettings(THTTPClient& client);
// The same from a given record.
void UseRoute(THTTPClient& client, const THttpServerSetting& settings);

}  // namespace httpmail
