package launcher.helper;

public final class SecurityHelper {
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private SecurityHelper() {
    }

    /** Two lower-case hexadecimal digits per byte, high half first. */
    public static String toHex(byte[] bytes) {
        char[] out = new char[bytes.length * 2];
        for (int i = 0; i < bytes.length; i++) {
            out[2 * i] = HEX[(bytes[i] >> 4) & 15];
            out[2 * i + 1] = HEX[bytes[i] & 15];
        }
        return new String(out);
    }
}
