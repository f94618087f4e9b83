package launcher.request.auth;

import java.io.IOException;

import launcher.helper.LogHelper;
import ru.kestrova.bridge.Net;
import ru.kestrova.bridge.Session;

/**
 * The client's join of a game server, checked by the launcher server (tag 3). A refused join asks
 * the running launcher for a fresh token and tries once more with it.
 */
public final class JoinServerRequest {
    private final String username;
    private final String accessToken;
    private final String serverId;

    public JoinServerRequest(String username, String accessToken, String serverId) {
        this.username = username;
        this.accessToken = accessToken;
        this.serverId = serverId;
    }

    /** Boolean.TRUE when the launcher server accepted the join. */
    public Boolean request() throws Exception {
        boolean ok = join(Session.token(accessToken));
        if (!ok) {
            String renewed = Session.refresh(username);
            if (renewed != null) {
                LogHelper.debug("JoinServer %s: сессия обновлена лаунчером, повтор", username);
                ok = join(renewed);
            }
        }
        return Boolean.valueOf(ok);
    }

    // Up to three attempts while the network fails; any answer at all ends the series.
    private boolean join(String token) throws InterruptedException {
        String json = "{\"username\":" + Net.q(username) + ",\"accessToken\":" + Net.q(token)
                + ",\"serverId\":" + Net.q(serverId) + "}";
        IOException last = null;
        for (int attempt = 1; attempt <= 3; attempt++) {
            try {
                String answer = Net.request(3, json).trim();
                LogHelper.debug("JoinServer %s -> %s", username, answer);
                return "YES".equalsIgnoreCase(answer);
            } catch (IOException e) {
                last = e;
                Thread.sleep(300L * attempt);
            }
        }
        LogHelper.error(last);
        return false;
    }
}
