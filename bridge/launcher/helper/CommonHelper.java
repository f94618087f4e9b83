package launcher.helper;

public final class CommonHelper {
    private CommonHelper() {
    }

    /**
     * Replaces, pair by pair in order, every occurrence of the first text of a pair by the second,
     * each pair working on the result of the one before. An unpaired last text is ignored.
     */
    public static String replace(String source, String... pairs) {
        String result = source;
        for (int i = 0; i + 1 < pairs.length; i += 2) result = result.replace(pairs[i], pairs[i + 1]);
        return result;
    }
}
