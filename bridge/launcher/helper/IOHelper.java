package launcher.helper;

import java.io.UnsupportedEncodingException;
import java.net.URLEncoder;

public final class IOHelper {
    private IOHelper() {
    }

    /** Form encoding of the text as UTF-8. */
    public static String urlEncode(String text) {
        try {
            return URLEncoder.encode(text, "UTF-8");
        } catch (UnsupportedEncodingException e) {
            // Every Java runtime has UTF-8: this cannot happen on a working one.
            throw new IllegalStateException(e);
        }
    }
}
