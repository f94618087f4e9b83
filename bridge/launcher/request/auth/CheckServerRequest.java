package launcher.request.auth;

import java.util.UUID;

import launcher.client.PlayerProfile;
import ru.kestrova.bridge.Net;

/** The game server's question whether a player joined it (tag 4); one attempt, failures to the caller. */
public final class CheckServerRequest {
    private final String username;
    private final String serverId;

    public CheckServerRequest(String username, String serverId) {
        this.username = username;
        this.serverId = serverId;
    }

    /** The player's profile when the launcher server confirms the join, else null. */
    public PlayerProfile request() throws Exception {
        String json = "{\"username\":" + Net.q(username) + ",\"serverId\":" + Net.q(serverId) + "}";
        String answer = Net.request(4, json).trim();
        return "YES".equalsIgnoreCase(answer) ? PlayerProfile.of(username) : null;
    }

    static UUID offlineUuid(String name) {
        return PlayerProfile.of(name).uuid;
    }
}
