#include "POP3SO/HttpMailRoute.h"

#include <memory>

#include "Option/Settings.h"
#include "httpCli/HttpCli.h"

namespace httpmail {

void UseRouteOfSettings(THTTPClient& client) {
    UseRoute(client, *CurrentSettings());
}

void UseRoute(THTTPClient& client, const THttpServerSetting& settings) {
    client.TrustedCAFile = settings.TrustedCAFile;
    if (!settings.UseProxy || settings.ProxyServer.empty()) return;
    client.RequestHeaders.ProxyServer = settings.ProxyServer;
    client.RequestHeaders.ProxyPort = settings.ProxyPort;
    client.SetProxyCredentials(settings.ProxyUser, settings.ProxyPassword);
}

}  // namespace httpmail
