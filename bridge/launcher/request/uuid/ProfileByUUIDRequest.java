package launcher.request.uuid;

import java.util.UUID;

import launcher.client.PlayerProfile;

/** A name cannot be recovered from an offline UUID, so this lookup never finds a profile. */
public final class ProfileByUUIDRequest {
    public ProfileByUUIDRequest(UUID uuid) {
    }

    public PlayerProfile request() {
        return null;
    }
}
