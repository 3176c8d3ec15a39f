// The three native LLM commands. Each rejects with the native error text.
import { Channel, invoke } from "../../../bridge";
import { readGenerateResult, type GenerateResult } from "./stream-message";

/** The arguments of one request, under the keys the native side reads. */
export interface LlmRequestArgs {
  apiKey: string;
  provider: string;
  model: string;
  promptTemplate: string;
  text: string;
  routingSort: string;
  pinnedProvider: string | null;
  temperature: number | null;
  topP: number | null;
  maxTokens: number | null;
  useHosted: boolean | null;
}

/** Starts a streaming request; answers its request id. Every outcome comes on `onMessage`. */
export function streamLlm(args: LlmRequestArgs, onMessage: Channel<unknown>): Promise<string> {
  return invoke<string>("stream_llm", { ...args, onMessage });
}

/** Runs one request without streaming and answers the whole result. */
export async function generateLlm(args: LlmRequestArgs): Promise<GenerateResult> {
  return readGenerateResult(await invoke<unknown>("generate_llm", { ...args }));
}

/** Asks a running streaming request to stop; fails with "Request not found" once it has ended. */
export function cancelLlm(requestId: string): Promise<null> {
  return invoke<null>("cancel_llm", { requestId });
}
