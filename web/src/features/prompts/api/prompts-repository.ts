// The prompt library in brevano.db. After every change the native shortcut
// registrations and the tray menu are brought into line with the table.
//
// Reads fail soft (a console line and an empty answer); writes pass the
// service's error on. No statements are grouped in a transaction: the page
// has no connection of its own to hold one open, so an operation interrupted
// half-way leaves the statements that already ran.
import { invoke } from "../../../bridge";
import { getDatabase, type DatabaseHandle } from "../../../data/database";
import {
  fieldValues,
  hasShortcut,
  overlayFields,
  PROMPT_DEFAULTS,
  promptFromRow,
  type Prompt,
  type PromptInput,
  type PromptRow,
} from "./prompt-record";

/** One prompt entry of the tray menu, keyed as the native side reads it. */
export interface PromptMenuItem {
  id: string;
  name: string;
  use_selected_text: boolean;
  minimal_mode: boolean;
}

export interface PromptsRepository {
  /** Every prompt in list order; an empty list when the read fails. */
  getAllPrompts(): Promise<Prompt[]>;
  /** The prompt, or null when there is none or the read fails. */
  getPromptById(id: string): Promise<Prompt | null>;
  createPrompt(input: PromptInput): Promise<Prompt>;
  /** The stored prompt, or null when no prompt has that id. */
  updatePrompt(id: string, updates: PromptInput): Promise<Prompt | null>;
  /** False when no prompt has that id. */
  deletePrompt(id: string): Promise<boolean>;
  /** Gives the listed prompts the positions 0, 1, ... and answers the whole list read back. */
  reorderPrompts(ids: readonly string[]): Promise<Prompt[]>;
  /** Renumbers the orders 0 to n-1 in list order, writing only rows that move. */
  normalizeAllOrders(): Promise<void>;
  registerShortcutForPrompt(prompt: Prompt): Promise<void>;
  updateTrayMenu(): Promise<void>;
}

const SELECT_ALL = 'SELECT * FROM prompts ORDER BY "order" ASC, created_at ASC';

const INSERT = `INSERT INTO prompts (id, name, prompt, "order", shortcut, provider, model, show_diff, diff_mode,
  diff_algorithm, use_selected_text, minimal_mode, routing_sort, pinned_provider, temperature, top_p, max_tokens,
  created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19)`;

const UPDATE = `UPDATE prompts SET name = $1, prompt = $2, "order" = $3, shortcut = $4, provider = $5, model = $6,
  show_diff = $7, diff_mode = $8, diff_algorithm = $9, use_selected_text = $10, minimal_mode = $11,
  routing_sort = $12, pinned_provider = $13, temperature = $14, top_p = $15, max_tokens = $16, updated_at = $17
WHERE id = $18`;

export function createPromptsRepository(database: DatabaseHandle = getDatabase): PromptsRepository {
  // The list as stored; unlike getAllPrompts it passes a failure on, so the
  // tray is never sent an empty list just because a read failed.
  const readAll = async (): Promise<Prompt[]> => {
    const db = await database();
    return (await db.select<PromptRow>(SELECT_ALL)).map(promptFromRow);
  };

  const getAllPrompts = async (): Promise<Prompt[]> => {
    try {
      return await readAll();
    } catch (error) {
      console.error("Failed to get prompts:", error);
      return [];
    }
  };

  const getPromptById = async (id: string): Promise<Prompt | null> => {
    try {
      const db = await database();
      const [row] = await db.select<PromptRow>("SELECT * FROM prompts WHERE id = $1", [id]);
      return row ? promptFromRow(row) : null;
    } catch (error) {
      console.error("Failed to get prompt by id:", error);
      return null;
    }
  };

  const registerShortcutForPrompt = async (prompt: Prompt): Promise<void> => {
    if (!hasShortcut(prompt)) return;
    try {
      await invoke("register_prompt_shortcut_command", {
        promptId: prompt.id,
        shortcut: prompt.shortcut,
        useSelectedText: prompt.useSelectedText ?? true,
        minimalMode: prompt.minimalMode ?? false,
      });
    } catch (error) {
      console.error(`Failed to register shortcut for prompt "${prompt.name}":`, error);
      throw error;
    }
  };

  const unregisterShortcut = async (promptId: string): Promise<void> => {
    try {
      await invoke("unregister_prompt_shortcut_command", { promptId });
    } catch (error) {
      console.error("Failed to unregister shortcut:", error);
    }
  };

  const updateTrayMenu = async (): Promise<void> => {
    try {
      const items: PromptMenuItem[] = (await readAll()).map((prompt) => ({
        id: prompt.id,
        name: prompt.name,
        use_selected_text: prompt.useSelectedText ?? true,
        minimal_mode: prompt.minimalMode ?? false,
      }));
      await invoke("update_tray_prompts", { prompts: items });
    } catch (error) {
      console.error("Failed to update tray menu:", error);
    }
  };

  const normalizeAllOrders = async (): Promise<void> => {
    const prompts = await getAllPrompts();
    const db = await database();
    for (const [position, prompt] of prompts.entries()) {
      if (prompt.order === position) continue;
      await db.execute('UPDATE prompts SET "order" = $1 WHERE id = $2', [position, prompt.id]);
    }
  };

  return {
    getAllPrompts,
    getPromptById,
    registerShortcutForPrompt,
    updateTrayMenu,
    normalizeAllOrders,

    async createPrompt(input) {
      const db = await database();
      const now = Date.now();
      const id = crypto.randomUUID();
      const [top] = await db.select<{ max_order: number | null }>('SELECT MAX("order") as max_order FROM prompts');
      const order = input.order ?? (top?.max_order ?? -1) + 1;
      const fields = overlayFields({ ...PROMPT_DEFAULTS }, input);
      const prompt: Prompt = { ...fields, id, order, createdAt: now, updatedAt: now };
      await db.execute(INSERT, [id, ...fieldValues(prompt), now, now]);
      await registerShortcutForPrompt(prompt);
      await updateTrayMenu();
      return prompt;
    },

    async updatePrompt(id, updates) {
      const db = await database();
      const current = await getPromptById(id);
      if (!current) return null;
      // id and created_at never change, whatever the caller passed.
      const next: Prompt = { ...overlayFields(current, updates), updatedAt: Date.now() };
      const { rowsAffected } = await db.execute(UPDATE, [...fieldValues(next), next.updatedAt, id]);
      // Deleted since it was read: registering its shortcut now would leave a
      // shortcut without a prompt until the next refresh.
      if (rowsAffected === 0) return null;
      if (hasShortcut(current)) await unregisterShortcut(id);
      await registerShortcutForPrompt(next);
      await updateTrayMenu();
      return next;
    },

    async deletePrompt(id) {
      const db = await database();
      const current = await getPromptById(id);
      if (!current) return false;
      if (hasShortcut(current)) await unregisterShortcut(id);
      let rowsAffected: number;
      try {
        ({ rowsAffected } = await db.execute("DELETE FROM prompts WHERE id = $1", [id]));
      } catch (error) {
        // The prompt stays, so it gets its shortcut back rather than waiting
        // for the next refresh; the deletion's own error is what counts.
        await registerShortcutForPrompt(current).catch(() => {});
        throw error;
      }
      if (rowsAffected === 0) return false;
      await normalizeAllOrders();
      await updateTrayMenu();
      return true;
    },

    async reorderPrompts(ids) {
      const db = await database();
      for (const [position, id] of ids.entries()) {
        await db.execute('UPDATE prompts SET "order" = $1, updated_at = $2 WHERE id = $3', [position, Date.now(), id]);
      }
      await updateTrayMenu();
      return getAllPrompts();
    },
  };
}

/** This page's prompts repository. */
export const promptsRepository: PromptsRepository = createPromptsRepository();
