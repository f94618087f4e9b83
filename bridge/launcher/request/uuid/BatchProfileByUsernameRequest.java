package launcher.request.uuid;

import launcher.client.PlayerProfile;

/** Profiles of several names, made locally: nothing is sent. */
public final class BatchProfileByUsernameRequest {
    private final String[] names;

    public BatchProfileByUsernameRequest(String... names) {
        this.names = names != null ? names.clone() : new String[0];
    }

    /** One profile per name, in order; null where the name is null. */
    public PlayerProfile[] request() {
        PlayerProfile[] profiles = new PlayerProfile[names.length];
        for (int i = 0; i < names.length; i++) profiles[i] = names[i] != null ? PlayerProfile.of(names[i]) : null;
        return profiles;
    }
}
